# Runs "npm ci" in JS_DIR unless node_modules already matches the lock file
# (the set-up script leaves the same hash stamp).
file(SHA256 "${JS_DIR}/package-lock.json" hash)
set(stamp "${JS_DIR}/node_modules/.lv-lock-hash")
if(EXISTS "${stamp}")
  file(READ "${stamp}" old)
  string(STRIP "${old}" old)
  if(old STREQUAL hash)
    file(TOUCH "${stamp}")
    return()
  endif()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${JS_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${JS_DIR}")
endif()
file(WRITE "${stamp}" "${hash}\n")
