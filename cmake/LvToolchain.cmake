# Compiler cache, fast linker, warnings and sanitizers for every target of ours.
find_program(LV_CCACHE ccache)
if(LV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${LV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${LV_CCACHE}")
endif()

find_program(LV_MOLD mold)
if(LV_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
# Every test program links the libraries statically: without this their debug
# information alone fills a build folder of 16 GB.
add_link_options(LINKER:--compress-debug-sections=zlib)

add_compile_options(-Wall -Wextra)

if(LV_SANITIZE AND LV_TSAN)
  message(FATAL_ERROR "LV_SANITIZE and LV_TSAN cannot be combined")
endif()
if(LV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
