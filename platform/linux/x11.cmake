# The X11 side of the linux backend: the application services over xcb.
# Included by this folder's CMakeLists.txt, which adds the sources to the
# platform library and links the libraries.
set(LINUX_X11_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_frontmost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_window.cpp
)
set(LINUX_X11_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_test.cpp)

if(ZORVEL_STATIC)
  find_library(XCB_STATIC_LIBRARY NAMES libxcb.a REQUIRED)
  find_library(XAU_STATIC_LIBRARY NAMES libXau.a REQUIRED)
  find_library(XDMCP_STATIC_LIBRARY NAMES libXdmcp.a REQUIRED)
  set(LINUX_X11_LIBRARIES ${XCB_STATIC_LIBRARY} ${XAU_STATIC_LIBRARY} ${XDMCP_STATIC_LIBRARY})
else()
  find_library(XCB_LIBRARY NAMES xcb REQUIRED)
  set(LINUX_X11_LIBRARIES ${XCB_LIBRARY})
endif()
