# macOS links nothing statically but the program's own code.
set(ZORVEL_STATIC OFF CACHE BOOL "" FORCE)
