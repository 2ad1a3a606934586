# One interface target carries the include folder, warnings, defines and sanitizer flags for every
# target: headers are named from the repository's root ("relay/relay.h").
add_library(project_options INTERFACE)
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})
if(MSVC)
  # Sources are UTF-8 (the window's texts are Vietnamese).
  target_compile_options(project_options INTERFACE /W4 /utf-8 /permissive-)
  if(TALVERO_WERROR)
    target_compile_options(project_options INTERFACE /WX)
  endif()
else()
  # -Wshadow: a name hiding a member or an outer local is a mix-up that threads make costly. The
  # cast warnings keep const and alignment from being cast away unseen; -Wundef makes a misspelt
  # macro in an #if a warning instead of a silent 0.
  target_compile_options(project_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-qual -Wcast-align -Wundef -Wpointer-arith -Wformat=2)
  # __FILE__ (in every GoogleTest check) names a file from the checkout's root, not by its
  # absolute path: the batched sources include their files by absolute path, and the same code
  # in two clones then compiles to the same text, which ccache answers from its cache.
  target_compile_options(project_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(TALVERO_WERROR)
    target_compile_options(project_options INTERFACE -Werror)
  endif()
endif()
if(WIN32)
  target_compile_definitions(project_options INTERFACE
    NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0601)
endif()

if(SANITIZE STREQUAL "address")
  # Without UBSan's vptr check: it reads an object's type through a pipe it opens, so while the
  # descriptors run out (two relay tests do that on purpose) every virtual call is reported as a
  # call on an invalid object. The code has few polymorphic types; ASan still checks every access.
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
elseif(SANITIZE STREQUAL "thread")
  target_compile_options(project_options INTERFACE -fsanitize=thread)
  target_link_options(project_options INTERFACE -fsanitize=thread)
elseif(TALVERO_FUZZ)
  # Every library is instrumented for the fuzzer; the fuzz targets link its main.
  target_compile_options(project_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, address or thread")
endif()

find_package(Threads REQUIRED)
target_link_libraries(project_options INTERFACE Threads::Threads)
