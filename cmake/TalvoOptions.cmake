# Build options shared by every target of ours, applied per target through
# the interface library talvo_options (no global flag edits).
option(TALVO_WERROR "Treat warnings as errors" OFF)
option(TALVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALVO_TSAN "Build with ThreadSanitizer" OFF)

add_library(talvo_options INTERFACE)
target_compile_features(talvo_options INTERFACE cxx_std_20)
target_compile_options(talvo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  $<$<BOOL:${TALVO_WERROR}>:-Werror>)
if(TALVO_SANITIZE)
  target_compile_options(talvo_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(talvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(TALVO_TSAN)
  # asio fences its atomics; ThreadSanitizer cannot see fences and gcc says so.
  target_compile_options(talvo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(talvo_options INTERFACE -fsanitize=thread)
endif()

# talvo_library(name kind sources...): a library of ours with the shared
# options; the repository root is its include root.
function(talvo_library name kind)
  add_library(${name} ${kind} ${ARGN})
  # Build-only: an installed library carries none of our warning flags.
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:talvo_options>)
  # Installed, the headers are <talvo/...> and include each other so.
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
endfunction()

function(talvo_executable name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE talvo_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Our programs (talvo-sms, the demo window, and the end-to-end benchmark that
# stands for them) allocate through jemalloc: at window 100 the transport's
# CPU a message is a quarter lower on it than on glibc's allocator, whose
# frees were a fifth of the samples. Only programs link it: a library of
# ours never does, so a program that embeds the transport keeps its own.
# Not under the sanitizers, which bring their own.
option(TALVO_JEMALLOC "Link our programs against jemalloc" ON)
add_library(talvo_program_allocator INTERFACE)
if(TALVO_JEMALLOC AND NOT TALVO_SANITIZE AND NOT TALVO_TSAN)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET GLOBAL jemalloc)
  # Kept whatever --as-needed says: the program names none of its symbols,
  # it takes malloc and free over by coming before the C library.
  target_link_options(talvo_program_allocator INTERFACE
    -Wl,--push-state,--no-as-needed -ljemalloc -Wl,--pop-state)
  target_link_libraries(talvo_program_allocator INTERFACE PkgConfig::JEMALLOC)
endif()
