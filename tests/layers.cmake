# The web layers and the install layout run through CTest too, so one runner reports every layer.
if(EXISTS ${CMAKE_SOURCE_DIR}/package.json)
  add_test(NAME web_unit COMMAND npm run -s test:unit WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(web_unit PROPERTIES LABELS web TIMEOUT 600 COST 120)

  # Page tests: each tests/pages/*.test.mjs is one CTest test (label web), so
  # the files spread over the cores beside the other layers. They share the
  # built pages, made once before any of them when missing.
  add_test(NAME web_pages_bundle COMMAND node ${CMAKE_SOURCE_DIR}/tests/pages/ensure-built.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(web_pages_bundle PROPERTIES LABELS web TIMEOUT 300 FIXTURES_SETUP web_pages_bundle COST 1000)
  # Rough seconds per file on two cores beside the other layers, so the long
  # files start first (see tests/e2e).
  set(PAGE_COST_settings 130)
  set(PAGE_COST_app_shell 120)
  set(PAGE_COST_dashboard 75)
  set(PAGE_COST_install 50)
  set(PAGE_COST_onboarding 50)
  set(PAGE_COST_palette 40)
  set(PAGE_COST_assistant 35)
  set(PAGE_COST_whats_new 28)
  file(GLOB PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/pages/*.test.mjs)
  foreach(t ${PAGE_TESTS})
    get_filename_component(file ${t} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" name ${file})
    add_test(NAME web_pages_${name} COMMAND node --test --test-concurrency=1 ${t}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(web_pages_${name} PROPERTIES LABELS web TIMEOUT 900 FIXTURES_REQUIRED web_pages_bundle)
    if(DEFINED PAGE_COST_${name})
      set_tests_properties(web_pages_${name} PROPERTIES COST ${PAGE_COST_${name}})
    else()
      set_tests_properties(web_pages_${name} PROPERTIES COST 15)
    endif()
    # Files that listen on the fixed Bridge ports (5000, 5100-5104) share them
    # with the end-to-end tests that do: one at a time.
    file(READ ${t} body)
    if(body MATCHES "startScriptedBridge|startRealBridge")
      set_tests_properties(web_pages_${name} PROPERTIES RESOURCE_LOCK loopback-bridge-ports)
    endif()
  endforeach()
endif()

add_test(NAME install_layout COMMAND ${CMAKE_SOURCE_DIR}/tests/install-check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES LABELS unit TIMEOUT 120)

# `make build` then `make run` (or `make test`) installs the npm packages once.
add_test(NAME npm_once COMMAND ${CMAKE_SOURCE_DIR}/tests/npm-once-check.sh)
set_tests_properties(npm_once PROPERTIES LABELS unit TIMEOUT 120)

# `make install PREFIX=<folder>` by a user who is not root, then GIO opens a sign-in callback in the
# running launcher it installed. Acting as that user needs root (CI runs as root); skipped otherwise.
add_test(NAME install_user_gio COMMAND ${CMAKE_SOURCE_DIR}/tests/user-install-check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_user_gio PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77)
