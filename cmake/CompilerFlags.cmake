# Project-wide compile settings, applied to every target through an interface library.
add_library(vellumtide_flags INTERFACE)
target_compile_options(vellumtide_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
    # Designated initialisers leave defaulted members out on purpose.
    -Wno-missing-field-initializers)
if(VELLUMTIDE_WERROR)
    target_compile_options(vellumtide_flags INTERFACE -Werror)
endif()
target_compile_definitions(vellumtide_flags INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS
    QT_NO_CAST_FROM_BYTEARRAY QT_STRICT_ITERATORS)

if(VELLUMTIDE_SANITIZE)
    target_compile_options(vellumtide_flags INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(vellumtide_flags INTERFACE -fsanitize=address,undefined)
endif()

# Hardening for optimised builds.
target_compile_options(vellumtide_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong -D_FORTIFY_SOURCE=2>)
target_link_options(vellumtide_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:LINKER:-z,relro,-z,now>)
