# The web layers and the install layout run through CTest too, so one runner reports every layer.
if(EXISTS ${CMAKE_SOURCE_DIR}/package.json)
  add_test(NAME web_unit COMMAND npm run -s test:unit WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(web_unit PROPERTIES LABELS web TIMEOUT 600)
  add_test(NAME web_pages COMMAND npm run -s test:pages WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # The assistant and activity page tests listen on the fixed Bridge ports.
  set_tests_properties(web_pages PROPERTIES LABELS web TIMEOUT 900 RUN_SERIAL FALSE RESOURCE_LOCK loopback-bridge-ports)
endif()

add_test(NAME install_layout COMMAND ${CMAKE_SOURCE_DIR}/tests/install-check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES LABELS unit TIMEOUT 120)
