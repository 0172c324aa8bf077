# The libraries of the browser build as imported targets: zlib, libpng and
# libjpeg-turbo built for WebAssembly by cmake/webdeps.sh into the build
# folder (once), nlohmann JSON's header from the system's package, and
# Threads as nothing (one thread).
set(DCTIMAGE_WEBDEPS ${CMAKE_BINARY_DIR}/webdeps)
# The stamp holds the script's checksum: a new script builds them again.
file(SHA256 ${PROJECT_SOURCE_DIR}/cmake/webdeps.sh webdeps_sum)
set(webdeps_built "")
if(EXISTS ${DCTIMAGE_WEBDEPS}/prefix/.built)
  file(STRINGS ${DCTIMAGE_WEBDEPS}/prefix/.built webdeps_built LIMIT_COUNT 1)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/webdeps.sh)
if(NOT webdeps_built STREQUAL webdeps_sum)
  message(STATUS "Building zlib, libpng and libjpeg-turbo for WebAssembly from Debian's sources")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/webdeps.sh ${DCTIMAGE_WEBDEPS} RESULT_VARIABLE webdeps_failed)
  if(webdeps_failed)
    message(FATAL_ERROR "cmake/webdeps.sh failed: the libraries for the browser are not built")
  endif()
endif()
set(prefix ${DCTIMAGE_WEBDEPS}/prefix)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${prefix}/lib/libz.a
                      INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
add_library(PNG::PNG STATIC IMPORTED)
set_target_properties(PNG::PNG PROPERTIES IMPORTED_LOCATION ${prefix}/lib/libpng16.a
                      INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
add_library(JPEG::JPEG STATIC IMPORTED)
set_target_properties(JPEG::JPEG PROPERTIES IMPORTED_LOCATION ${prefix}/lib/libjpeg.a
                      INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
add_library(Threads::Threads INTERFACE IMPORTED)

# nlohmann JSON: only its own folder on the include path, through a link in
# the build folder (the system's /usr/include would put glibc's headers
# before emscripten's).
find_path(NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT NLOHMANN_JSON_ROOT)
  message(FATAL_ERROR "nlohmann JSON not found: install the Debian package nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${DCTIMAGE_WEBDEPS}/json)
file(CREATE_LINK ${NLOHMANN_JSON_ROOT}/nlohmann ${DCTIMAGE_WEBDEPS}/json/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${DCTIMAGE_WEBDEPS}/json)
