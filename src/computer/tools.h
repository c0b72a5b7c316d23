#pragma once
// The four tools. Each lives in its own source file; Computer::run dispatches.
#include <string>

#include "base/json.h"
#include "base/task.h"
#include "computer/output.h"
#include "computer/tool_context.h"

namespace vesk::computer {

// "mac_screenshot" (screenshot.cpp). `extra` holds fields merged into the
// result object (actions pass their own). On success updates
// ctx.state.shot_size, points_per_pixel and placement.
Task<Output> screenshot(const ToolContext& ctx, Json extra);

// "mac_action" (actions.cpp): acts, waits the settle delay, then answers with
// a fresh screenshot where the action calls for one.
Task<Output> act(const ToolContext& ctx, Json input);

// "mac_apps" (apps_tool.cpp).
Output apps(const ToolContext& ctx);

// "mac_open" (apps_tool.cpp).
Task<Output> open(const ToolContext& ctx, std::string target);

}  // namespace vesk::computer
