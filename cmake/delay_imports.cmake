# Windows: the imports of system DLLs that are not Windows' known DLLs, delay-loaded. The loader
# takes a static import that is not a known DLL from the program's own folder first (Dynamic-Link
# Library Search Order), so a dbghelp.dll lying in Downloads beside TALVERO.exe would run inside
# it at every start. Delay-loaded, each is loaded by mingw's __delayLoadHelper2 (LoadLibrary) on
# its first call, after main has limited every load to the system folder
# (load_dlls_from_system_folder_only, platform/dll_search.h).
#
# delay_imports/NAME.def lists the functions the program imports from NAME.dll (its LIBRARY line
# names the DLL as the import table did). dlltool makes a delay-import library of each at
# configure time; talvero_delay_load_imports links them whole before anything else, so every
# reference, from this project's code, Qt's or libcurl's, meets their definitions first and the
# system's import libraries are never asked for those functions. A function missing from a .def
# still becomes a static import, which scripts/build-windows' check of the import table refuses.
set(talvero_delay_import_defs "${CMAKE_CURRENT_LIST_DIR}/delay_imports")
find_program(TALVERO_DLLTOOL NAMES ${mingw_prefix}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)

file(GLOB talvero_delay_import_def_files "${talvero_delay_import_defs}/*.def")
set(talvero_delay_import_libraries)
foreach(def IN LISTS talvero_delay_import_def_files)
  get_filename_component(name "${def}" NAME_WE)
  file(STRINGS "${def}" library_line REGEX "^LIBRARY ")
  string(REGEX REPLACE "^LIBRARY +" "" dll "${library_line}")
  set(library "${CMAKE_BINARY_DIR}/delay_imports/lib${name}_delay.a")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/delay_imports")
  execute_process(
    COMMAND "${TALVERO_DLLTOOL}" --input-def "${def}" --dllname "${dll}"
            --output-delaylib "${library}"
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the delay-import library of ${def}")
  endif()
  list(APPEND talvero_delay_import_libraries "${library}")
endforeach()
# Made again when a .def changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${talvero_delay_import_def_files})

# Links `target` with the delay-loaded imports, ahead of every library.
function(talvero_delay_load_imports target)
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" ${talvero_delay_import_libraries} "LINKER:--no-whole-archive")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${talvero_delay_import_libraries})
endfunction()
