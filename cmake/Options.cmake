# One INTERFACE target carries the compile options of every target of ours.
add_library(tlv_options INTERFACE)
# Function names in the backtrace that a failed job shows.
target_link_options(tlv_options INTERFACE -rdynamic)
target_compile_options(tlv_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_compile_definitions(tlv_options INTERFACE
    QT_NO_KEYWORDS            # libvips and Python headers clash with Qt's signals/slots macros
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    TLV_PRODUCT_HOST="${TLV_PRODUCT_HOST}"
    TLV_PRODUCT_SCHEME="${TLV_PRODUCT_SCHEME}"
    TLV_DNS_PROBE_HOST="${TLV_DNS_PROBE_HOST}")

option(TLV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TLV_SANITIZE)
    target_compile_options(tlv_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tlv_options INTERFACE -fsanitize=address,undefined)
endif()

# libFuzzer targets (clang only, scripts/fuzz): the whole core carries the fuzzer's coverage
# and the two sanitizers, and undefined behaviour stops the run like a crash.
option(TLV_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(TLV_FUZZ)
    target_compile_options(tlv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tlv_options INTERFACE -fsanitize=address,undefined)
endif()
