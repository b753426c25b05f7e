# The X11 side of the linux backend: the application services over xcb.
# Included by this folder's CMakeLists.txt once the platform library exists;
# that file adds LINUX_X11_SOURCES to the library and links
# LINUX_X11_LIBRARIES.
set(LINUX_X11_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_frontmost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_window.cpp
)

if(ZORVEL_STATIC)
  find_library(XCB_STATIC_LIBRARY NAMES libxcb.a REQUIRED)
  find_library(XAU_STATIC_LIBRARY NAMES libXau.a REQUIRED)
  find_library(XDMCP_STATIC_LIBRARY NAMES libXdmcp.a REQUIRED)
  set(LINUX_X11_LIBRARIES ${XCB_STATIC_LIBRARY} ${XAU_STATIC_LIBRARY} ${XDMCP_STATIC_LIBRARY})
else()
  find_library(XCB_LIBRARY NAMES xcb REQUIRED)
  set(LINUX_X11_LIBRARIES ${XCB_LIBRARY})
endif()

# The X11 tests run in an X session of their own, wherever the rest of the
# suite runs.
if(BUILD_TESTING AND TARGET platform)
  add_executable(x11_test ${CMAKE_CURRENT_LIST_DIR}/x11_test.cpp)
  target_link_libraries(x11_test PRIVATE platform testing_support GTest::gtest_main)
  add_test(NAME x11_test
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/x11-session $<TARGET_FILE:x11_test>)
  set_tests_properties(x11_test PROPERTIES TIMEOUT 120)

  # The browser host on an X11 desktop: needs an input-method framework as
  # well, so it runs its case only inside scripts/im-session.
  add_executable(x11_host_test ${CMAKE_CURRENT_LIST_DIR}/x11_host_test.cpp)
  target_link_libraries(x11_host_test PRIVATE platform_test_driver testing_support
                        GTest::gtest_main nlohmann_json::nlohmann_json)
  add_dependencies(x11_host_test morvanty-host)
  add_test(NAME x11_host_test
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/x11-session $<TARGET_FILE:x11_host_test>)
  set_tests_properties(x11_host_test PROPERTIES TIMEOUT 120)
endif()
