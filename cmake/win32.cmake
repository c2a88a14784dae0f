# The 32-bit Windows build (cmake/toolchain-i686-w64-mingw32.cmake): the
# library as VNHXM.DLL with the Windows OS layer (src/osdep/win32), hxcli.exe
# and the tests that run under wine. Included by the top-level CMakeLists.txt
# instead of the rest of it.

# The library traces with %z and %ll, which the C runtime of __USE_MINGW_ANSI_STDIO
# prints; the compiler checks formats against the older runtime and would warn.
add_compile_options(-Wno-format)

# ---- The library --------------------------------------------------------
file(GLOB_RECURSE HXM_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER HXM_CORE_SOURCES EXCLUDE REGEX "/src/osdep/posix/")
add_library(hxm_core STATIC ${HXM_CORE_SOURCES})
target_include_directories(hxm_core PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
# The DLL's exports come from its module definition file, not from
# attributes; everything linking hxm_core links the library statically.
target_compile_definitions(hxm_core PUBLIC HXM_BUILDING_LIBRARY WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
  __USE_MINGW_ANSI_STDIO=1)
target_link_libraries(hxm_core PUBLIC ws2_32 advapi32)

# The module definition file lists every function of the public headers by
# its plain name.
set(HXM_DEF_FILE ${CMAKE_BINARY_DIR}/VNHXM.def)
file(GLOB HXM_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/hxm/*.h)
add_custom_command(OUTPUT ${HXM_DEF_FILE}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/public-functions --def > ${HXM_DEF_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/public-functions ${HXM_PUBLIC_HEADERS}
  COMMENT "Export list of VNHXM.DLL")

# The version resource: the file version text is the library's version text
# ("00.06.03.32").
set(HXM_VERSION_TEXT "")
foreach(part ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  if(part LESS 10)
    set(part "0${part}")
  endif()
  list(APPEND HXM_VERSION_TEXT ${part})
endforeach()
list(JOIN HXM_VERSION_TEXT "." HXM_VERSION_TEXT)
set(HXM_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/win32/vnhxm.rc.in ${CMAKE_BINARY_DIR}/vnhxm.rc @ONLY)

add_library(hxm SHARED ${CMAKE_BINARY_DIR}/vnhxm.rc ${HXM_DEF_FILE})
set_target_properties(hxm PROPERTIES OUTPUT_NAME VNHXM PREFIX "" SUFFIX ".DLL" LINKER_LANGUAGE CXX
  IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
target_link_libraries(hxm PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,hxm_core>")
target_include_directories(hxm INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_options(hxm PRIVATE -Wl,--no-undefined -Wl,--kill-at)

# The DLL exports exactly the public headers' functions, undecorated.
find_program(HXM_MINGW_OBJDUMP ${HXM_MINGW_TRIPLET}-objdump)
add_custom_command(TARGET hxm POST_BUILD
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-dll-exports ${HXM_MINGW_OBJDUMP} $<TARGET_FILE:hxm>
  COMMENT "Checking the export table of VNHXM.DLL")

add_compile_definitions(HXM_VERSION_TEXT="${PROJECT_VERSION}")

# ---- Header-only libraries of the build machine -----------------------------
# CLI11 and nlohmann-json are header-only Debian packages; only their own
# folders are put on the include path (not /usr/include, whose C library
# headers are not Windows').
set(HXM_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${HXM_HOST_HEADERS})
foreach(dir CLI nlohmann)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${HXM_HOST_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${HXM_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

# ---- Tools ----------------------------------------------------------------------
# hxcli.exe uses VNHXM.DLL; the simulator does not run inside it (--sim).
file(GLOB HXCLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/hxcli/*.cpp)
list(FILTER HXCLI_SOURCES EXCLUDE REGEX "/sim_session.cpp$")
add_executable(hxcli ${HXCLI_SOURCES} ${CMAKE_SOURCE_DIR}/tools/hxcli/win32/sim_session_unavailable.cpp)
target_include_directories(hxcli PRIVATE ${CMAKE_SOURCE_DIR}/tools ${HXM_HOST_HEADERS})
target_link_libraries(hxcli PRIVATE hxm ws2_32)

# The client of hxsimd's control channel over TCP, with the simulator's
# journal and fault rule records; and the simulated ports in the registry.
add_library(hxsim_control STATIC
  ${CMAKE_SOURCE_DIR}/sim/driver/control_client.cpp ${CMAKE_SOURCE_DIR}/sim/driver/win32/control_client_tcp.cpp
  ${CMAKE_SOURCE_DIR}/sim/driver/journal.cpp ${CMAKE_SOURCE_DIR}/sim/driver/faults.cpp
  ${CMAKE_SOURCE_DIR}/sim/driver/json_bytes.cpp ${CMAKE_SOURCE_DIR}/tools/hxsimreg/device_map_registry.cpp)
target_include_directories(hxsim_control PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools
  ${HXM_HOST_HEADERS})
target_compile_definitions(hxsim_control PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(hxsim_control PUBLIC ws2_32 advapi32)

# hxsimreg.exe writes the device map of a running hxsimd into the registry.
add_executable(hxsimreg ${CMAKE_SOURCE_DIR}/tools/hxsimreg/main.cpp)
target_link_libraries(hxsimreg PRIVATE hxsim_control)

# ---- Tests run under wine -------------------------------------------------------
# GoogleTest built from Debian's googletest sources for this target.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # tests/win32: the Windows OS layer (mutex, events and shared areas across
  # processes, the registry's device map, ports, files).
  file(GLOB WIN32_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*.cpp)
  add_executable(hxm_win32_tests ${WIN32_TEST_SOURCES})
  target_link_libraries(hxm_win32_tests PRIVATE hxm_core gtest)

  # The library's suites (tests/<area>) built for Windows from the same
  # sources as on Linux, linking the library statically. tests/support/win32
  # gives each test process its object namespace and the few POSIX names the
  # sources use. A file (or a single test) that needs what only Linux or the
  # in-process simulator gives is left out, with its reason:
  #   hxm_win32_suite(AREA [LEAVE_OUT FILE "REASON" ...]
  #                        [LEAVE_OUT_TESTS SUITE.TEST "REASON" ...])
  # scripts/run-win32-tests runs the suites under wine.
  add_library(hxm_win32_test_support INTERFACE)
  target_sources(hxm_win32_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/support/win32/run_namespace.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/win32/suite_main.cpp)
  target_include_directories(hxm_win32_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests ${HXM_HOST_HEADERS})
  target_compile_options(hxm_win32_test_support INTERFACE
    -include ${CMAKE_SOURCE_DIR}/tests/support/win32/posix_env.h)
  target_link_libraries(hxm_win32_test_support INTERFACE hxm_win32_sim_fixture hxm_core gmock gtest)
  # The folders of the build machine as the tests see them under wine (its
  # drive Z: is the root of the file system).
  target_compile_definitions(hxm_win32_test_support INTERFACE
    HXM_BINARY_DIR="Z:${CMAKE_BINARY_DIR}" HXM_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")
  # The simulated driver of the tests (support/test_sim.h): hxsimd of the wine
  # run over TCP.
  add_library(hxm_win32_sim_fixture STATIC ${CMAKE_SOURCE_DIR}/tests/support/win32/remote_sim.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/table_entry.cpp ${CMAKE_SOURCE_DIR}/tests/support/control_calls.cpp)
  target_include_directories(hxm_win32_sim_fixture PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(hxm_win32_sim_fixture PUBLIC hxsim_control hxm_core gtest)

  function(hxm_win32_suite area)
    cmake_parse_arguments(PARSE_ARGV 1 SUITE "" "" "LEAVE_OUT;LEAVE_OUT_TESTS")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
    list(LENGTH SUITE_LEAVE_OUT count)
    set(i 0)
    while(i LESS count)
      list(GET SUITE_LEAVE_OUT ${i} file)
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/${area}/${file})
        message(FATAL_ERROR "hxm_win32_suite(${area}): no file ${file} to leave out")
      endif()
      list(FILTER sources EXCLUDE REGEX "/${file}$")
      math(EXPR i "${i} + 2")
    endwhile()
    add_executable(hxm_${area}_tests ${sources})
    target_link_libraries(hxm_${area}_tests PRIVATE hxm_win32_test_support)
    set(filter "")
    list(LENGTH SUITE_LEAVE_OUT_TESTS count)
    set(i 0)
    while(i LESS count)
      list(GET SUITE_LEAVE_OUT_TESTS ${i} test)
      list(APPEND filter ${test})
      math(EXPR i "${i} + 2")
    endwhile()
    if(filter)
      list(JOIN filter ":" filter)
      target_compile_definitions(hxm_${area}_tests PRIVATE HXM_WIN32_LEFT_OUT="${filter}")
    endif()
  endfunction()

  # Status codes, their texts and the driver status translation.
  hxm_win32_suite(status)
  # The trace log: lines, dumps, rotation, threads, at Windows paths.
  hxm_win32_suite(trace
    LEAVE_OUT trace_file_safety_test.cpp
      "POSIX owners, modes and links planted by another user; the Windows file rules are in tests/win32"
    LEAVE_OUT_TESTS TraceTest.LongLogNameIsCutOnACopy
      "a name of 511 characters is beyond MAX_PATH: Windows refuses it (ERROR_FILENAME_EXCED_RANGE)")
  # Data and mailbox passthru, the driver version, against hxsimd's adapters.
  hxm_win32_suite(firmware)
  # The simulated adapters' catalogue (what each board reports), which the
  # open tests compare the library's answers with.
  add_library(hxsim_catalogue STATIC ${CMAKE_SOURCE_DIR}/sim/firmware/models.cpp
    ${CMAKE_SOURCE_DIR}/sim/firmware/adapter_config.cpp ${CMAKE_SOURCE_DIR}/sim/firmware/diag_settings.cpp
    ${CMAKE_SOURCE_DIR}/sim/image/board_identity.cpp ${CMAKE_SOURCE_DIR}/sim/image/vpd_image.cpp
    ${CMAKE_SOURCE_DIR}/sim/image/region_contents.cpp)
  target_include_directories(hxsim_catalogue PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src ${HXM_HOST_HEADERS})
  target_link_libraries(hxsim_catalogue PUBLIC hxm_core)
  # Count, open and close against hxsimd's adapters.
  hxm_win32_suite(open
    LEAVE_OUT device_map_fifo_test.cpp "a FIFO as the device map file: the registry is Windows' device map"
      open_processes_test.cpp "two test processes forked against an hxsimd child of the test"
      device_map_change_test.cpp "changes the in-process driver's ports under the library")
  target_link_libraries(hxm_open_tests PRIVATE hxsim_catalogue)
endif()

# A C program of the public headers, linked against the DLL's import library.
add_executable(hxm_consumer ${CMAKE_SOURCE_DIR}/tests/consumer/consumer.c)
target_link_libraries(hxm_consumer PRIVATE hxm)
