// Opening a port with its defaults, each opening step failing in turn, and closing.
#include <algorithm>
#include <climits>

#include "serial_test.h"

namespace {

using fake::Op;
using tamrel::comm::CommTimeouts;
using tamrel::comm::Dcb;

// Order matters: the failure tests below cut this list after the step that fails, and they locate
// that step with std::find, so an operation must appear here only once.
const std::vector<Op> kOpeningSteps = {
    Op::CreateFileA,    Op::GetCommTimeouts, Op::GetCommState,
    Op::SetCommState,   Op::SetupComm,       Op::EscapeCommFunction,
    Op::ClearCommError, Op::SetCommMask,     Op::SetCommTimeouts};

// A device whose settings differ from the defaults everywhere, so that the test sees which
// fields opening sets and which it leaves as the device reported them.
Dcb UnusualDeviceSettings() {
  // Zero is avoided in the fields that opening must leave alone, because a block built from
  // scratch instead of read back from the device would hold zeros there and go unnoticed.
  Dcb block = {};
  block.BaudRate = 300;
  block.fBinary = 0;
  block.fParity = 1;
  block.fOutxCtsFlow = 1;
  block.fOutxDsrFlow = 1;
  block.fDtrControl = 2;
  block.fDsrSensitivity = 1;
  block.fTXContinueOnXoff = 1;
  block.fOutX = 1;
  block.fInX = 1;
  block.fErrorChar = 1;
  block.fNull = 1;
  block.fRtsControl = 3;
  block.fAbortOnError = 1;
  block.XonLim = 1;
  block.XoffLim = 2;
  block.ByteSize = 7;
  block.Parity = 2;
  block.StopBits = 2;
  block.XonChar = 'a';
  block.XoffChar = 'b';
  block.ErrorChar = 'e';
  block.EofChar = 26;
  block.EvtChar = 'v';
  return block;
}

TEST_F(SerialTest, SioResetPerformsTheOpeningStepsInOrder) {
  // The two queue sizes differ so that passing them to SetupComm in the wrong order fails the
  // test.
  ASSERT_EQ(SioReset(0, 1024, 2048), 0);
  EXPECT_EQ(fake::Ops(), kOpeningSteps);

  const fake::Call open = fake::CallsOf(Op::CreateFileA).at(0);
  EXPECT_EQ(open.name, "COM1");
  EXPECT_EQ(open.args, (std::vector<uint32_t>{0xC0000000u, 0, 3, 0x20000000u}));
  // The log holds the open call too, with the handle it produced, so the loop proves that each
  // later step worked on that same handle.
  for (const fake::Call& call : fake::device().calls) EXPECT_EQ(call.handle, open.handle);

  EXPECT_EQ(fake::CallsOf(Op::GetCommState).at(0).block.DCBlength, 28u);
  EXPECT_EQ(fake::CallsOf(Op::SetupComm).at(0).args, (std::vector<uint32_t>{1024, 2048}));
  EXPECT_EQ(EscapesMade(), std::vector<uint32_t>{7});
  EXPECT_EQ(fake::CallsOf(Op::SetCommMask).at(0).args, std::vector<uint32_t>{65});
  // An interval of 0xFFFFFFFF with both read totals at zero is the Win32 setting that makes a read
  // return at once with whatever has arrived.
  const CommTimeouts set = fake::CallsOf(Op::SetCommTimeouts).at(0).timeouts;
  EXPECT_EQ(set.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(set.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(set.ReadTotalTimeoutConstant, 0u);
  // Writes are bounded: a quarter of a second for a line that takes nothing.
  EXPECT_EQ(set.WriteTotalTimeoutMultiplier, 0u);
  // The limit is multiplier times bytes plus constant, in milliseconds: 0 * n + 250 gives 250
  // however long the write is.
  EXPECT_EQ(set.WriteTotalTimeoutConstant, 250u);
}

TEST_F(SerialTest, SioResetAppliesTheDefaultsAndKeepsTheOtherFieldsAsReported) {
  // The settings must be in place before SioReset, which queries them, changes some fields and
  // applies the result.
  fake::device().state = UnusualDeviceSettings();
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  const Dcb b = LastAppliedBlock();
  EXPECT_EQ(b.DCBlength, 28u);
  EXPECT_EQ(b.BaudRate, 19200u);
  EXPECT_EQ(b.ByteSize, 8);
  EXPECT_EQ(b.Parity, 0);
  EXPECT_EQ(b.StopBits, 0);
  EXPECT_EQ(b.fBinary, 1u);
  EXPECT_EQ(b.fNull, 0u);
  EXPECT_EQ(b.fOutxCtsFlow, 0u);
  EXPECT_EQ(b.fOutxDsrFlow, 0u);
  EXPECT_EQ(b.fDtrControl, 1u);
  EXPECT_EQ(b.fRtsControl, 1u);
  EXPECT_EQ(b.fOutX, 0u);
  EXPECT_EQ(b.fInX, 0u);
  // Both limits follow from the input queue of 1024: 1024 / 4 = 256 and 1024 * 3 / 4 = 768.
  EXPECT_EQ(b.XonLim, 256);
  EXPECT_EQ(b.XoffLim, 768);
  // The two flow characters are set even though fOutX and fInX are both off.
  EXPECT_EQ(b.XonChar, 17);
  EXPECT_EQ(b.XoffChar, 19);
  // As the device reported them:
  EXPECT_EQ(b.fParity, 1u);
  EXPECT_EQ(b.fDsrSensitivity, 1u);
  EXPECT_EQ(b.fTXContinueOnXoff, 1u);
  EXPECT_EQ(b.fErrorChar, 1u);
  EXPECT_EQ(b.fAbortOnError, 1u);
  EXPECT_EQ(b.ErrorChar, 'e');
  EXPECT_EQ(b.EofChar, 26);
  EXPECT_EQ(b.EvtChar, 'v');
}

TEST_F(SerialTest, SioResetNamesTheDeviceAfterThePort) {
  for (int32_t port = 0; port < 9; ++port) {
    // The log is cleared on each pass so that entry 0 is this port's open call. Earlier ports stay
    // open, which does no harm because each pass uses another index, from 0 (COM1) to 8 (COM9).
    fake::ClearLog();
    ASSERT_EQ(SioReset(port, 64, 64), 0);
    EXPECT_EQ(fake::CallsOf(Op::CreateFileA).at(0).name, "COM" + std::to_string(port + 1));
  }
}

TEST_F(SerialTest, FlowThresholdsAreAQuarterAndThreeQuartersOfTheInputQueue) {
  // The limits keep only the low 16 bits of the result. For 100000, three quarters is 75000, and
  // 75000 - 65536 = 9464; for -4 the values -1 and -3 become 0xFFFF and 0xFFFD. The 10 case shows
  // that the multiplication comes first: 30 / 4 = 7, whereas 3 * (10 / 4) would be 6.
  const struct {
    int32_t inQueue;
    uint16_t xonLim, xoffLim;
  } cases[] = {{1024, 256, 768},
               {10, 2, 7},
               {1, 0, 0},
               {0, 0, 0},
               {-4, 0xFFFF, 0xFFFD},
               {100000, 25000, 9464},
               {INT_MAX, 0xFFFF, 0xFFFF},
               {INT_MIN, 0, 0}};
  for (const auto& c : cases) {
    // Port 0 is still open from the previous pass, and without this reset SioReset would refuse it
    // with -2.
    tamrel::ResetLibraryState();
    fake::Reset();
    ASSERT_EQ(SioReset(0, c.inQueue, 0), 0);
    const Dcb b = LastAppliedBlock();
    EXPECT_EQ(b.XonLim, c.xonLim) << "inQueue " << c.inQueue;
    EXPECT_EQ(b.XoffLim, c.xoffLim) << "inQueue " << c.inQueue;
  }
}

// Three outcomes occur. A failed CreateFileA gives -103 and leaves the port closed. Failures of
// SetupComm and ClearCommError are tolerated, so opening runs to its end and returns 0. A failure
// of another step gives -103 but leaves the port open, so the caller still has to call SioDone.
struct StepFailure {
  Op op;
  int32_t result;  // what SioReset returns
  bool open;       // whether the port counts as open afterwards
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of StepFailure.
void PrintTo(const StepFailure& value, std::ostream* out) { *out << fake::NameOf(value.op); }

class OpeningStepFails : public SerialTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(OpeningStepFails, GivesItsResultAndStopsWhereItShould) {
  const StepFailure& step = GetParam();
  // A known code of 1 is stored first, so that a tolerated failure, which must leave it alone, can
  // be told from one that stores 777.
  StoreSystemError(1);
  // The failure is used up by one call. That matters for SetCommTimeouts, which SioDone calls
  // again further down.
  fake::FailCall(step.op, 777, 1);
  EXPECT_EQ(SioReset(0, 1024, 1024), step.result);

  const auto at = std::find(kOpeningSteps.begin(), kOpeningSteps.end(), step.op);
  // The failing call is logged as well, hence at + 1: if GetCommState fails, the expected list is
  // CreateFileA, GetCommTimeouts, GetCommState. A tolerated failure expects the whole list.
  const std::vector<Op> performed(kOpeningSteps.begin(),
                                  step.result == 0 ? kOpeningSteps.end() : at + 1);
  EXPECT_EQ(fake::Ops(), performed);
  EXPECT_EQ(SioWinError(), step.result == 0 ? 1 : 777);

  // The handle has to be read before ClearLog removes the call that carries it.
  const fake::Handle handle = fake::CallsOf(Op::CreateFileA).at(0).handle;
  fake::ClearLog();
  if (step.open) {
    // The handle stays in the entry: a second open is refused, and SioDone closes it.
    EXPECT_EQ(SioReset(0, 1024, 1024), -2);
    EXPECT_EQ(SioDone(0), 1);
    ASSERT_EQ(fake::CallsOf(Op::CloseHandle).size(), 1u);
    EXPECT_EQ(fake::CallsOf(Op::CloseHandle).at(0).handle, handle);
  } else {
    EXPECT_EQ(SioDone(0), -3);
    EXPECT_EQ(SioGetc(0), -3);
    EXPECT_TRUE(fake::device().calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EachStep, OpeningStepFails,
                         ::testing::Values(StepFailure{Op::CreateFileA, -103, false},
                                           StepFailure{Op::GetCommTimeouts, -103, true},
                                           StepFailure{Op::GetCommState, -103, true},
                                           StepFailure{Op::SetCommState, -103, true},
                                           StepFailure{Op::SetupComm, 0, true},
                                           StepFailure{Op::EscapeCommFunction, -103, true},
                                           StepFailure{Op::ClearCommError, 0, true},
                                           StepFailure{Op::SetCommMask, -103, true},
                                           StepFailure{Op::SetCommTimeouts, -103, true}),
                         [](const auto& info) { return std::string(fake::NameOf(info.param.op)); });

TEST_F(SerialTest, SioResetOnAnOpenPortIsRefusedAndKeepsThePort) {
  Open(0);
  const fake::Handle handle = *fake::device().open.begin();
  EXPECT_EQ(SioReset(0, 1024, 1024), -2);
  EXPECT_TRUE(fake::device().calls.empty());
  // A write after the refusal shows that the entry still holds the first handle.
  ASSERT_EQ(SioPutc(0, 'z'), 0);
  EXPECT_EQ(fake::CallsOf(Op::WriteFile).at(0).handle, handle);
}

TEST_F(SerialTest, SioDoneRestoresTheSavedTimeoutsThenCloses) {
  // Five distinct values, set before Open because opening saves the device's timeouts before it
  // replaces them. Checking the first and last members then shows that the saved set came back.
  fake::device().timeouts = CommTimeouts{1, 2, 3, 4, 5};
  Open(0);
  const fake::Handle handle = *fake::device().open.begin();
  EXPECT_EQ(SioDone(0), 1);
  // The restore needs a live handle, so it must come before CloseHandle.
  EXPECT_EQ(fake::Ops(), (std::vector<Op>{Op::SetCommTimeouts, Op::CloseHandle}));
  const CommTimeouts restored = fake::CallsOf(Op::SetCommTimeouts).at(0).timeouts;
  EXPECT_EQ(restored.ReadIntervalTimeout, 1u);
  EXPECT_EQ(restored.WriteTotalTimeoutConstant, 5u);
  EXPECT_EQ(fake::CallsOf(Op::CloseHandle).at(0).handle, handle);
  EXPECT_EQ(SioGetc(0), -3);
}

TEST_F(SerialTest, SioDoneIgnoresAFailedRestoreOfTheTimeouts) {
  Open(0);
  // The failure is armed only after Open, since opening calls SetCommTimeouts too.
  fake::FailCall(Op::SetCommTimeouts, 99);
  EXPECT_EQ(SioDone(0), 1);
  EXPECT_EQ(fake::CallsOf(Op::CloseHandle).size(), 1u);
  EXPECT_EQ(SioWinError(), 0);
}

TEST_F(SerialTest, SioDoneReportsARefusedCloseAndMarksThePortClosedAnyway) {
  StoreSystemError(11);
  Open(0);
  fake::FailCall(Op::CloseHandle, 99);
  // A refused close gives 0 instead of 1, and its code 99 is not stored, so the earlier 11
  // remains. The port counts as closed all the same, so later calls get -3.
  EXPECT_EQ(SioDone(0), 0);
  EXPECT_EQ(SioWinError(), 11);
  EXPECT_EQ(SioRxQue(0), -3);
}

TEST_F(SerialTest, LastSystemErrorSurvivesSuccessfulCalls) {
  StoreSystemError(42);
  Open(0);
  EXPECT_EQ(SioWinError(), 42);
  EXPECT_EQ(SioPutc(0, 1), 0);
  EXPECT_EQ(SioDone(0), 1);
  EXPECT_EQ(SioWinError(), 42);
  // The second query shows that reading the code does not clear it.
  EXPECT_EQ(SioWinError(), 42);
}

TEST_F(SerialTest, PushBackAndLineRequestsSurviveCloseAndReopen) {
  Open(0);
  EXPECT_EQ(SioDTR(0, 'R'), 0);  // opening raises DTR without recording a request
  EXPECT_EQ(SioRTS(0, 'R'), 0);
  ASSERT_EQ(SioUnGetc(0, 77), 0);
  ASSERT_EQ(SioDTR(0, 'S'), 1);
  ASSERT_EQ(SioRTS(0, 'S'), 1);
  ASSERT_EQ(SioDone(0), 1);
  fake::device().input = {5};
  Open(0);
  EXPECT_EQ(SioGetc(0), 77);
  // Checked before the next SioGetc, which does read the device: 77 must come from the library
  // alone, although 5 is already waiting.
  EXPECT_TRUE(fake::CallsOf(Op::ReadFile).empty());
  EXPECT_EQ(SioGetc(0), 5);
  EXPECT_EQ(SioDTR(0, 'R'), 1);
  EXPECT_EQ(SioRTS(0, 'R'), 2);
}

TEST_F(SerialTest, PortsAreIndependent) {
  Open(0);
  Open(8);
  const auto handles = fake::device().open;
  ASSERT_EQ(handles.size(), 2u);
  ASSERT_EQ(SioUnGetc(8, 9), 0);
  ASSERT_EQ(SioDone(0), 1);
  EXPECT_EQ(SioGetc(0), -3);
  EXPECT_EQ(SioGetc(8), 9);
  EXPECT_EQ(SioPutc(8, 1), 0);
  // Port 0 is closed by now, so the one handle left in the open set belongs to port 8.
  EXPECT_EQ(fake::CallsOf(Op::WriteFile).at(0).handle, *fake::device().open.begin());
}

}  // namespace
