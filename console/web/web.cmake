# The web page: the game compiled to WebAssembly with the browser back-end, and the page's
# script bundled ahead of it. The game waits synchronously; Asyncify lets those waits give the
# page its turn.
set(DUNVIK_WEB_OUT ${CMAKE_BINARY_DIR}/page CACHE PATH "Where the page's files go")

add_executable(dunvik_web
  app/web_main.cpp
  console/web/web_host.cpp
  app/options.cpp
  app/headless_report.cpp
)
target_link_libraries(dunvik_web PRIVATE dunvik_web_parts)
target_compile_definitions(dunvik_web PRIVATE DUNVIK_VERSION="${PROJECT_VERSION}")
set(DUNVIK_PAGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/console/web/page/page.js)
set_target_properties(dunvik_web PROPERTIES
  OUTPUT_NAME dunvik
  SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${DUNVIK_WEB_OUT}
  LINK_DEPENDS ${DUNVIK_PAGE_SCRIPT})
target_link_options(dunvik_web PRIVATE
  -sASYNCIFY
  "-sASYNCIFY_IMPORTS=['jsWait']"
  # No wait is ever reached from inside the libraries: leave their code as it is.
  "-sASYNCIFY_REMOVE=['std::*','__cxxabiv1::*','*printf*','pop_arg','operator.new*']"
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH
  "-sEXPORTED_RUNTIME_METHODS=['ccall','UTF8ToString']"
  --pre-js ${DUNVIK_PAGE_SCRIPT})
