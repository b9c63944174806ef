# morvane_qml_module(<target> URI <uri>): the QML files in the folder's qml/ as the QML module <uri>
# of the library <target>, without a plugin: the library registers the module's types itself by
# calling qml_register_types_<uri with underscores>(). Every engine finds the module under
# qrc:/qt-project.org/imports, which Qt 6.4 searches by default; qmllint (<target>_qmllint, with
# .qmllint.ini) finds every module in <build>/qml.
include_guard(GLOBAL)
function(morvane_qml_module target)
  cmake_parse_arguments(ARG "" "URI" "" ${ARGN})
  file(GLOB qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/qml/*.qml)
  foreach(file IN LISTS qml_files)
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
  string(REPLACE "." "/" uri_path ${ARG_URI})
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    NO_PLUGIN
    DEPENDENCIES QtQuick
    RESOURCE_PREFIX /qt-project.org/imports
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${uri_path}
    IMPORT_PATH ${CMAKE_BINARY_DIR}/qml
    QML_FILES ${qml_files})
endfunction()
