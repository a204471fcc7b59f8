/*
 * Turns the events of several simultaneous transfers into output, for a person or for another
 * program. Each event carries a device index that selects the label and the remembered state, so
 * labels must be in the order of the devices. The human view keeps one row per device: on a
 * terminal it redraws all rows as a block, elsewhere it prints a line when a row's state or file
 * changes. Its drawn_ flag records whether the block stands just above the cursor, and other text
 * may be printed only after Clear has removed it. The machine view remembers the last state and
 * file of each device and writes a line when either differs.
 */
#include "devices_view.h"

#include <cstdio>

#include "messages.h"
#include "terminal.h"

namespace ferrow_tool {

// kFailed leaves the switch and shares the final return, which also answers a value outside the
// enum.
const char* DeviceStateName(DeviceState state) {
  switch (state) {
    case DeviceState::kWaiting:
      return "waiting";
    case DeviceState::kSending:
      return "sending";
    case DeviceState::kDone:
      return "done";
    case DeviceState::kFailed:
      break;
  }
  return "failed";
}

DeviceState RunningState(const ProgressSample& sample) {
  return sample.waiting ? DeviceState::kWaiting : DeviceState::kSending;
}

// Spaces separate the fields of a machine line, so the name may hold none: "COM1 (/dev/ttyS0)"
// becomes "COM1\x20(/dev/ttyS0)". SafeText runs first and has already escaped tabs and line
// breaks.
std::string MachineWord(const std::string& label) {
  std::string word;
  for (char c : SafeText(label)) word += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return word;
}

namespace {

// The error number is added only when there is one, since a failure can come with a text alone and
// code 0.
std::string EndWords(const ProgressSample& sample, const TransferResult& result) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(sample.elapsedMs) / 1000);
  if (result.exitCode == 0) return "done, " + FormatBytes(sample.done) + " in " + seconds;
  std::string words = "failed: " + SafeText(result.text);
  if (result.code != 0) words += " (error " + std::to_string(result.code) + ")";
  return words;
}

}  // namespace

HumanDevicesView::HumanDevicesView(std::FILE* out, std::vector<std::string> labels, bool terminal,
                                   bool quiet, bool showMessages, Clock clock)
    : out_(out),
      labels_(std::move(labels)),
      terminal_(terminal),
      quiet_(quiet),
      showMessages_(showMessages),
      clock_(std::move(clock)),
      due_(100),
      rows_(labels_.size()) {
  // The widest label must be known before the rows are filled below, because Label pads to it.
  // Widths are counted in bytes after escaping, the form that is printed.
  for (const std::string& label : labels_) {
    const std::size_t width = SafeText(label).size();
    if (width > labelWidth_) labelWidth_ = width;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].text = Label(i) + "opening";
}

HumanDevicesView::~HumanDevicesView() = default;

std::string HumanDevicesView::Label(std::size_t device) const {
  std::string label = SafeText(labels_[device]);
  // Padding lines the columns up on a terminal: beside "COM12", "COM1" gets one space more, then
  // both get two. Piped output uses ": " instead.
  if (terminal_ && label.size() < labelWidth_) label.resize(labelWidth_, ' ');
  return label + (terminal_ ? "  " : ": ");
}

void HumanDevicesView::Clear() {
  if (!drawn_) return;
  // Each row ends in a line break, so the cursor rests below the block. The sequence goes up one
  // line per row, returns to the first column and erases to the end of the screen.
  std::fprintf(out_, "\033[%zuA\r\033[J", rows_.size());
  drawn_ = false;
}

void HumanDevicesView::Draw() {
  // Only a block already on screen is climbed over; on the first draw that would overwrite earlier
  // output. Each line is erased before it is written, so a shorter text leaves no remains.
  if (drawn_) std::fprintf(out_, "\033[%zuA", rows_.size());
  for (const Row& row : rows_) std::fprintf(out_, "\r\033[K%s\n", row.text.c_str());
  drawn_ = true;
  std::fflush(out_);
}

void HumanDevicesView::Message(std::size_t, const std::string& line) {
  if (!showMessages_) return;
  // Clear resets drawn_, so its value is kept here to decide whether the block comes back below
  // the message.
  const bool redraw = drawn_;
  Clear();
  std::fprintf(out_, "%s\n", SafeText(line).c_str());
  if (redraw) Draw();
  std::fflush(out_);
}

void HumanDevicesView::Change(std::size_t device, DeviceState state, const std::string& file,
                              const std::string& words) {
  Row& row = rows_[device];
  // A new row already holds kWaiting and an empty file, so without stateShown a first event with
  // just these values would look unchanged and print nothing.
  const bool changed = !row.stateShown || row.state != state || row.file != file;
  row.state = state;
  row.file = file;
  row.stateShown = true;
  // The row is updated before this return, so the remembered state and file are right even when
  // nothing is printed.
  if (!changed || quiet_ || terminal_) return;
  std::fprintf(out_, "ferrow: %s%s\n", Label(device).c_str(), words.c_str());
  std::fflush(out_);
}

void HumanDevicesView::Progress(std::size_t device, const ProgressSample& sample,
                                const std::string& file) {
  const DeviceState state = RunningState(sample);
  Change(device, state, file,
         state == DeviceState::kWaiting ? "waiting for the receiver" : "sending " + SafeText(file));
  if (quiet_ || !terminal_) return;
  // Room for the bar after the label, its two spaces and one free column: 80 columns and a label
  // width of 4 leave 73. A row that wrapped would take two lines and upset the cursor moves, which
  // count one line per row.
  const int width = TerminalWidth(fileno(out_)) - 1 - static_cast<int>(labelWidth_) - 2;
  rows_[device].text =
      Label(device) + (state == DeviceState::kWaiting ? std::string("waiting for the receiver")
                                                      : FormatProgressBar(sample, width));
  // The row's text is replaced at each step but drawn only when due. One clock serves all devices,
  // so a draw brings every row up to date.
  if (due_.Due(clock_())) Draw();
}

void HumanDevicesView::Ended(std::size_t device, const ProgressSample& sample,
                             const TransferResult& result) {
  const DeviceState state = result.exitCode == 0 ? DeviceState::kDone : DeviceState::kFailed;
  const std::string words = EndWords(sample, result);
  // The row's own file is passed back, so only the change of state can cause a line here.
  Change(device, state, rows_[device].file, words);
  if (quiet_ || !terminal_) return;
  rows_[device].text = Label(device) + words;
  // Drawn without asking due_, as no later step of this device may come to show its final words.
  Draw();
}

MachineDevicesView::MachineDevicesView(std::FILE* out, std::vector<std::string> labels)
    : out_(out),
      labels_(std::move(labels)),
      // No device has shown a running state yet ("failed" is never one).
      states_(labels_.size(), DeviceState::kFailed),
      files_(labels_.size()) {}

void MachineDevicesView::Message(std::size_t device, const std::string& line) {
  std::fprintf(out_, "message %s %s\n", MachineWord(labels_[device]).c_str(),
               SafeText(line).c_str());
  std::fflush(out_);
}

void MachineDevicesView::Progress(std::size_t device, const ProgressSample& sample,
                                  const std::string& file) {
  const DeviceState state = RunningState(sample);
  // Samples that change neither state nor file are dropped; the next file of a batch gets a new
  // line although the state is still sending.
  if (state == states_[device] && file == files_[device]) return;
  states_[device] = state;
  files_[device] = file;
  // Only a sending line has the fourth field, as in "state COM1 sending a.bin"; a waiting line
  // ends after the state, with no trailing space.
  std::fprintf(out_, "state %s %s%s%s\n", MachineWord(labels_[device]).c_str(),
               DeviceStateName(state), state == DeviceState::kSending ? " " : "",
               state == DeviceState::kSending ? SafeText(file).c_str() : "");
  std::fflush(out_);
}

void MachineDevicesView::Ended(std::size_t device, const ProgressSample& sample,
                               const TransferResult& result) {
  const DeviceState state = result.exitCode == 0 ? DeviceState::kDone : DeviceState::kFailed;
  const std::string word = MachineWord(labels_[device]);
  // The text comes last because it may contain spaces; a reader takes the four fields before it
  // and then the rest of the line.
  std::fprintf(out_, "state %s %s\nresult %s %d %d %s\n", word.c_str(), DeviceStateName(state),
               word.c_str(), result.exitCode, static_cast<int>(result.code),
               SafeText(result.text).c_str());
  (void)sample;
  std::fflush(out_);
}

}  // namespace ferrow_tool
