// Several sends at once, one per device, from one loop over the driver's port family: each
// device's transfer is stepped in turn (no step waits), and the loop sleeps until input comes
// on any of the ports (SioWaitAny) or the nearest deadline of one of them. A device that fails
// (its line gone, its far end silent) ends alone; the others go on at their own pace.
#ifndef FERROW_TOOL_DEVICES_RUNNER_H
#define FERROW_TOOL_DEVICES_RUNNER_H

#include <functional>
#include <vector>

#include "devices_view.h"
#include "transfer_runner.h"

namespace ferrow_tool {

// Gives a failed device's result its words (text and hint), before the view shows them.
using DescribeDevice = std::function<void(std::size_t device, TransferResult* result)>;

// requests: one per device, each a send on a port of its own; returns their results in the
// same order. failedBefore (empty, or one per device): a device whose result there is a
// failure already (its line guard refused it) is not started and keeps that result.
std::vector<TransferResult> RunOnDevices(const std::vector<TransferRequest>& requests,
                                         const std::vector<TransferResult>& failedBefore,
                                         DevicesView& view, const DescribeDevice& describe);

}  // namespace ferrow_tool

#endif
