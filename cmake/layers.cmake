# The layers and the one way their dependencies point:
#   app -> ui/main -> ui/viewer -> render, resources, platform, platform/desktop
# Each library names its own layer; includes are rooted at src/ (and at the
# build's src/ for generated headers), so every include names its layer.

function(velmora_library target)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PRIVATE velmora_build_options)
endfunction()

# Executables, tests, benchmarks and fuzz targets of ours.
function(velmora_program target)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PRIVATE velmora_build_options)
endfunction()

# Which of our libraries each library may link, directly or not, and which
# may not reach Qt Widgets at all.
set(VELMORA_LAYERS velmora_render velmora_resources velmora_platform velmora_platform_desktop
                   velmora_ui_viewer velmora_ui_main velmora_app)
set(VELMORA_MAY_LINK_velmora_render "")
set(VELMORA_MAY_LINK_velmora_resources "")
set(VELMORA_MAY_LINK_velmora_platform "")
set(VELMORA_MAY_LINK_velmora_platform_desktop "")
set(VELMORA_MAY_LINK_velmora_ui_viewer velmora_resources velmora_platform velmora_platform_desktop)
set(VELMORA_MAY_LINK_velmora_ui_main velmora_render velmora_resources velmora_platform velmora_platform_desktop
                                     velmora_ui_viewer)
set(VELMORA_MAY_LINK_velmora_app velmora_render velmora_resources velmora_platform velmora_platform_desktop
                                 velmora_ui_viewer velmora_ui_main)
set(VELMORA_NO_WIDGETS velmora_render velmora_resources velmora_platform)

# Everything `target` links, directly or through the libraries it links.
function(velmora_collect_links target out)
    set(seen ${${out}})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links ${target} ${property})
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(link IN_LIST seen OR NOT TARGET ${link})
                continue()
            endif()
            get_target_property(aliased ${link} ALIASED_TARGET)
            if(aliased)
                set(link ${aliased})
            endif()
            list(APPEND seen ${link})
            velmora_collect_links(${link} seen)
        endforeach()
    endforeach()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(velmora_check_layers)
    get_target_property(widgets Qt6::Widgets ALIASED_TARGET)
    if(NOT widgets)
        set(widgets Qt6::Widgets)
    endif()
    foreach(layer IN LISTS VELMORA_LAYERS)
        if(NOT TARGET ${layer})
            continue()
        endif()
        set(links "")
        velmora_collect_links(${layer} links)
        foreach(link IN LISTS links)
            if(link IN_LIST VELMORA_LAYERS AND NOT link IN_LIST VELMORA_MAY_LINK_${layer})
                message(FATAL_ERROR "${layer} links ${link}: the layers depend one way only (cmake/layers.cmake)")
            endif()
            if(layer IN_LIST VELMORA_NO_WIDGETS AND (link STREQUAL widgets OR link STREQUAL "Qt6::Widgets"))
                message(FATAL_ERROR "${layer} links Qt Widgets; it must build on QtCore and QtGui alone")
            endif()
        endforeach()
    endforeach()
endfunction()
