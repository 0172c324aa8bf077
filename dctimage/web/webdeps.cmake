# The libraries of the browser build as imported targets: zlib, libpng and
# libjpeg-turbo built for WebAssembly by cmake/webdeps.sh into the build
# folder (once), nlohmann JSON's header from the system's package, and
# Threads as nothing (one thread).
set(DCTIMAGE_WEBDEPS ${CMAKE_BINARY_DIR}/webdeps)
# The script keeps a stamp of itself and of the native packages' versions,
# and builds again only when either changed; it says what it fetched. At
# configure time: the imported targets below need its files. Its
# parallelism is the caller's CMAKE_BUILD_PARALLEL_LEVEL, or every core.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/webdeps.sh)
set(webdeps_jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/webdeps.sh ${DCTIMAGE_WEBDEPS} ${webdeps_jobs}
                RESULT_VARIABLE webdeps_failed)
if(webdeps_failed)
  message(FATAL_ERROR "cmake/webdeps.sh failed: the libraries for the browser are not built")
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
