#include "update/install_script.h"

namespace vesk::update {

std::string install_script() {
  return "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
         "rm -rf \"$3.old\"\n"
         "mv \"$2\" \"$3.old\" || exit 1\n"
         "if mv \"$3\" \"$2\"; then rm -rf \"$3.old\"; else mv \"$3.old\" \"$2\"; exit 1; fi\n"
         // The bundle's own program, detached from this script's output.
         "if [ \"$4\" = 1 ]; then \"$2/bin/vesk\" >/dev/null 2>&1 & fi";
}

std::vector<std::string> install_command(long pid, const std::string& bundle, const std::string& staged,
                                         bool relaunch) {
  return {"/bin/sh", "-c", install_script(), "vesk-update", std::to_string(pid), bundle, staged, relaunch ? "1" : "0"};
}

}  // namespace vesk::update
