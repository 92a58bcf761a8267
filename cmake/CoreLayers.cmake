# The library's layers, each a library of its own that links only the layers below it.
# A layer's files include "<folder>/Header.h" through a view: a folder holding nothing but
# a link to the layer's own folder. A layer therefore sees its own headers and those of the
# layers it links, and an include of any other layer does not compile.
#
# Needs a target vellumtide_core_base (the settings every layer compiles with).

# The view folder of the layer in core/<folder>.
function(vellumtide_layer_view folder out)
    set(${out} ${CMAKE_BINARY_DIR}/core-views/${folder} PARENT_SCOPE)
endfunction()

# vellumtide_add_layer(<name> [OBJECT] SOURCES <files...> [LAYERS <layer targets...>])
# A library of the files of the current folder. Static (built position-independent, linked
# whole into libVellumtideCore) unless OBJECT is given.
function(vellumtide_add_layer name)
    cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;LAYERS" ${ARGN})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    vellumtide_layer_view(${folder} view)
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
    if(ARG_OBJECT)
        add_library(${name} OBJECT ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${name} PUBLIC ${view})
    target_link_libraries(${name} PUBLIC vellumtide_core_base ${ARG_LAYERS})
    # Compiled for libVellumtideCore: the export macro marks the library's interface.
    target_compile_definitions(${name} PRIVATE VellumtideCore_EXPORTS)
endfunction()
