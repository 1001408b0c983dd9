find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Network Test)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
# Ed25519 signatures of the update install script.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
# The LTO report's own PDF writer compresses its pages.
find_package(ZLIB REQUIRED)
pkg_check_modules(PLIST IMPORTED_TARGET libplist-2.0)
if(NOT PLIST_FOUND)
    pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist)
endif()
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
# Contact sheets: a PDF surface that embeds JPEG data as it is (no decode, no re-encode).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Contact sheets: the last reader of TIFFs the image library refuses (subsampled YCbCr).
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(DW IMPORTED_TARGET libdw)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
# The vendor scripting APIs are Python modules: embed the system's interpreter.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter Development.Embed)
find_package(pybind11 CONFIG REQUIRED)
find_package(Qt6Keychain QUIET)
