#pragma once
// The bundle's resources (share/vesk) are checked before any window opens: a
// bundle that lost its web app or its information keys would otherwise show
// an empty window that nobody can explain.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::linux_ui {

// What is missing or damaged in the resources folder, in a few words; nullopt
// when it holds what the app needs to start.
std::optional<std::string> bundle_problem(const std::filesystem::path& resources);

// The sentence printed on standard error and shown in the dialog.
std::string bundle_problem_message(const std::filesystem::path& resources, const std::string& problem);

// Prints the message on standard error and, when a display can be opened and
// `dialog` is set, shows it in a message dialog until the person closes it.
void report_bundle_problem(const std::filesystem::path& resources, const std::string& problem, bool dialog);

}  // namespace vesk::linux_ui
