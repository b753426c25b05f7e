#pragma once
// Stands in for the SDK header of this name when scripts/check-macos
// compiles GoogleTest's headers for a Mac target; GoogleTest uses none of
// its macros on macOS.
