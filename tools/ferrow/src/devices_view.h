// How a send to several devices at once shows itself: on a terminal one line per device,
// redrawn in place; otherwise (piped, or --machine for another program) a line per device
// each time its state changes.
#ifndef FERROW_TOOL_DEVICES_VIEW_H
#define FERROW_TOOL_DEVICES_VIEW_H

#include <cstdio>
#include <string>
#include <vector>

#include "progress.h"
#include "transfer_runner.h"
#include "views.h"

namespace ferrow_tool {

// Where one device's transfer stands.
enum class DeviceState { kWaiting, kSending, kDone, kFailed };

const char* DeviceStateName(DeviceState state);  // "waiting", "sending", "done", "failed"

class DevicesView {
 public:
  virtual ~DevicesView() = default;
  // A diagnostic line of a device, its name in it already.
  virtual void Message(std::size_t device, const std::string& line) = 0;
  // After each step of the device's transfer. file: the name of the file under way.
  virtual void Progress(std::size_t device, const ProgressSample& sample,
                        const std::string& file) = 0;
  // Once, when its transfer is over.
  virtual void Ended(std::size_t device, const ProgressSample& sample,
                     const TransferResult& result) = 0;
};

// The view for people. labels: the devices' names, in the order of the devices.
class HumanDevicesView : public DevicesView {
 public:
  // terminal: a block of lines redrawn in place; otherwise a line per change of state.
  HumanDevicesView(std::FILE* out, std::vector<std::string> labels, bool terminal, bool quiet,
                   bool showMessages, Clock clock);
  ~HumanDevicesView() override;
  void Message(std::size_t device, const std::string& line) override;
  void Progress(std::size_t device, const ProgressSample& sample, const std::string& file) override;
  void Ended(std::size_t device, const ProgressSample& sample,
             const TransferResult& result) override;

 private:
  struct Row {
    DeviceState state = DeviceState::kWaiting;
    bool stateShown = false;
    std::string file;  // the file under way, for the line on a change of file
    std::string text;  // the terminal's line
  };
  void Change(std::size_t device, DeviceState state, const std::string& file,
              const std::string& words);
  std::string Label(std::size_t device) const;
  void Draw();
  void Clear();

  std::FILE* out_;
  std::vector<std::string> labels_;
  std::size_t labelWidth_ = 0;
  bool terminal_, quiet_, showMessages_;
  Clock clock_;
  ProgressClock due_;
  std::vector<Row> rows_;
  bool drawn_ = false;
};

// For programs: "state DEVICE STATE [FILE]" on each change of state (FILE: the file being
// sent), "message DEVICE TEXT" for each diagnostic line and "result DEVICE EXIT CODE TEXT" at a
// device's end; DEVICE is the device's name with its spaces written as "\x20".
class MachineDevicesView : public DevicesView {
 public:
  MachineDevicesView(std::FILE* out, std::vector<std::string> labels);
  void Message(std::size_t device, const std::string& line) override;
  void Progress(std::size_t device, const ProgressSample& sample, const std::string& file) override;
  void Ended(std::size_t device, const ProgressSample& sample,
             const TransferResult& result) override;

 private:
  std::FILE* out_;
  std::vector<std::string> labels_;
  std::vector<DeviceState> states_;
  std::vector<std::string> files_;
};

// The state a sample shows while the transfer runs.
DeviceState RunningState(const ProgressSample& sample);
// The one-word device name for machine lines.
std::string MachineWord(const std::string& label);

}  // namespace ferrow_tool

#endif
