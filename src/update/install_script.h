#pragma once
// The script that swaps the staged copy in once the app has ended, and
// starts it again when asked.
#include <string>
#include <vector>

namespace vesk::update {

// The five lines, joined by line feeds, no final line feed.
std::string install_script();

// The full command line: /bin/sh -c SCRIPT vesk-update PID BUNDLE STAGED 0|1
std::vector<std::string> install_command(long pid, const std::string& bundle, const std::string& staged, bool relaunch);

}  // namespace vesk::update
