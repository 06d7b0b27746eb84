#pragma once
// Commands that exist only in test builds of the application, to drive the bridge itself:
// argument reading, raw bytes, ordering of synchronous and asynchronous calls, failing
// blocking steps, structured errors and bursts of events. Registered only by tests/ and bench/.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace testsupport {

// The test commands' keys, granted to the main window by test_context().
std::vector<std::string> test_command_keys();

// The built-in context with one more grant: the test commands for window "main".
shell::AppContext test_context();

void register_test_commands(shell::App& app);

}  // namespace testsupport
