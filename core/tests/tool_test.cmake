# Runs the real parlette-core on a few inputs and checks its exact answers and exit codes.
# Usage: cmake -DTOOL=<path> -P tool_test.cmake
if(NOT TOOL)
  message(FATAL_ERROR "TOOL is not set")
endif()

set(failures 0)
string(RANDOM LENGTH 12 suffix)
set(tmp "${CMAKE_CURRENT_BINARY_DIR}/parlette-tool-test-${suffix}")
file(MAKE_DIRECTORY "${tmp}/downloads")

function(expect_answer expected)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${expected}\n")
    message(SEND_ERROR "parlette-core ${ARGN}\n  exit ${rc}\n  got:      ${out}  expected: ${expected}\n  stderr: ${err}")
  endif()
endfunction()

function(expect_usage_error)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR err STREQUAL "")
    message(SEND_ERROR "parlette-core ${ARGN}: expected exit 2, no output and a message; got ${rc} '${out}' '${err}'")
  endif()
endfunction()

expect_answer([[{"serverOrigin":"https://chat.example","apiBase":"https://chat.example/api","wsBase":"wss://chat.example/events"}]]
  origin " HTTPS://Chat.Example:443/ ")
expect_answer([[{"error":"Insecure"}]] origin "http://chat.example")
expect_answer([[{"kind":"conversation","workspaceId":"w1","conversationId":"c2","messageId":null,"canonical":"parlette://c/w1/c2","redacted":"parlette://c/w1/c2"}]]
  deep-link "PARLETTE://c/w1/c2/")
expect_answer([[{"kind":"invite","token":"AbCdEfGh12345678","canonical":"parlette://invite/AbCdEfGh12345678","redacted":"parlette://invite/<redacted>"}]]
  deep-link "parlette://invite/AbCdEfGh12345678")
expect_answer([[{"error":"BadToken"}]] deep-link "parlette://invite/short")
expect_answer([[{"allowed":true}]] app-url "http://localhost:5183/x" --dev "http://localhost:5183")
expect_answer([[{"allowed":false}]] app-url "http://localhost:5183/x")
expect_answer([[{"allowed":false}]] external-url "http://example.com")
expect_answer([[{"allowed":true}]] external-url "mailto:a@example.com")
expect_answer([[{"allowed":true}]] download-url "https://chat.example/f/1" --server "https://chat.example")
expect_answer([[{"allowed":true}]] download-url "blob:http://localhost:5183/1" --dev "http://localhost:5183" --server "https://chat.example")
expect_answer([[{"allowed":false}]] download-url "https://chat.example/f/1")
expect_answer([[{"name":"_con.txt"}]] download-name "..\\con.txt")
file(WRITE "${tmp}/downloads/a.txt" "x")
expect_answer([[{"name":"a (1).txt"}]] unique-name "${tmp}/downloads" "a.txt")
expect_answer([[{"text":"~/x and /home/<user>/y"}]] redact-paths "/home/me/x and /home/bob/y" --home "/home/me")
expect_answer([[{"kind":"Network","detail":"404"}]] classify-update "Network(status: 404)")
expect_answer([[null]] classify-update "Transport(refused)")
expect_answer([=[[]]=] crash-reports "${tmp}/none")
string(ASCII 9 TAB)
file(WRITE "${tmp}/crash/panic.spool" "v1${TAB}5${TAB}0.1.7${TAB}linux${TAB}main${TAB}a.cpp:1:2${TAB}boom%25${TAB}${TAB}.\n")
expect_answer([=[[{"name":"NativePanic","message":"boom%","stack":"native panic 0.1.7 (linux) thread 'main' at a.cpp:1:2","atMs":5}]]=]
  crash-reports "${tmp}/crash")
if(EXISTS "${tmp}/crash/panic.spool")
  message(SEND_ERROR "crash-reports left the spool behind")
endif()

expect_usage_error()
expect_usage_error(nonsense)
expect_usage_error(origin)
expect_usage_error(origin a b)
expect_usage_error(app-url "x" --dev)
expect_usage_error(external-url "x" --dev "y")
expect_usage_error(unique-name "only-one")

file(REMOVE_RECURSE "${tmp}")
