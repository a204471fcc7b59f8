// The ZMODEM sender against a scripted receiver on the test host (virtual time).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "ferrow32.h"
#include "scripted_receiver.h"
#include "zmodem/crc.h"

namespace ferrow_test {
namespace {

using namespace ferrow::zmodem;

constexpr uint32_t kCallBoundMs = 2500;

using test::Pattern;

int Count(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.compare(0, prefix.size(), prefix) == 0;
  }));
}

class ZmodemSend : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(d.driver.Acquire(0), 0); }

  // Runs a send to its end; returns the result code.
  int32_t Run(const std::string& first, int32_t options, std::vector<std::string> more = {}) {
    rx.Attach(d.host);
    EXPECT_EQ(d.driver.StartZTx(0, first.c_str(), options), 1);
    size_t handed = 0;
    for (calls = 0; calls < 100000; ++calls) {
      if (handed < more.size() && d.driver.NextFile(0, more[handed].c_str()) == 0) ++handed;
      const uint32_t before = d.host.now();
      const int32_t running = d.driver.RunSteps(0);
      longestCall = std::max(longestCall, d.host.now() - before);
      if (running != 1) break;
    }
    EXPECT_EQ(handed, more.size());
    EXPECT_LE(longestCall, kCallBoundMs);
    EXPECT_EQ(d.host.openHandles(), 0);
    return d.Parameter(TQ_LAST_ERROR);
  }

  DriverUnderTest d;
  ScriptedReceiver rx;
  uint32_t longestCall = 0;
  int calls = 0;
};

// A receiver's behaviour, and what must hold of the session besides an intact file.
struct LineCase {
  const char* name;
  int32_t options;
  size_t size;
  std::function<void(ScriptedReceiver&)> script;
  std::function<void(const ScriptedReceiver&)> check;
};

// Turns the n-th header of a type into the test's own answer.
std::function<bool(ScriptedReceiver&, const Event&)> OnHeader(
    uint8_t type, int nth, std::function<void(ScriptedReceiver&, const Event&)> answer) {
  auto seen = std::make_shared<int>(0);
  return [=](ScriptedReceiver& r, const Event& e) {
    if (e.kind != EventKind::kHeader || e.type != type || ++*seen != nth) return false;
    answer(r, e);
    return true;
  };
}

// The data subpacket that reaches offset `at` comes in damaged, `times` times.
std::function<bool(ScriptedReceiver&, const Event&)> DamageAt(uint32_t at, int times) {
  auto left = std::make_shared<int>(times);
  return [=](ScriptedReceiver& r, const Event& e) {
    if (e.kind != EventKind::kSubpacket || !r.inData || *left == 0) return false;
    if (r.pos + e.size < at || r.pos > at) return false;
    --*left;
    r.log.push_back("damaged");
    r.Reject();
    return true;
  };
}

zt::Bytes DamagedHex(uint8_t type, uint32_t number) {
  zt::Bytes bytes = zt::HexHeader(type, zt::Args(number));
  bytes[8] ^= 0x01;  // a digit of P1 changes: the CRC no longer matches
  return bytes;
}

const LineCase kLineCases[] = {
    {"Clean", 0, 100000, nullptr,
     [](const ScriptedReceiver& r) {
       // One frame, streamed; larger subpackets once the line proves clean.
       EXPECT_EQ(Count(r.log, "ZDATA"), 1);
       EXPECT_EQ(r.log[4], "i 1024");
       EXPECT_GE(Count(r.log, "i 8192") + Count(r.log, "j 8192"), 8) << "sizes grow to 8 KiB";
       EXPECT_EQ(Count(r.log, "k "), 1) << "the ZFILE's information only";
       // A ZCRCQ at 4 KiB, so that the line's pace is measured early, then every 16 KiB.
       EXPECT_EQ(r.log[7], "j 1024");
       EXPECT_EQ(Count(r.log, "j "), 6);
     }},
    {"Empty", 0, 0, nullptr, [](const ScriptedReceiver& r) { EXPECT_EQ(Count(r.log, "h 0"), 1); }},
    {"ZrposMidStream", 0, 60000, [](ScriptedReceiver& r) { r.hook = DamageAt(30000, 1); },
     [](const ScriptedReceiver& r) {
       // After the ZRPOS the first subpacket waits for its ZACK, then the stream goes on.
       EXPECT_EQ(Count(r.log, "ZDATA"), 3);
       EXPECT_GE(Count(r.log, "k "), 1);
     }},
    {"RepeatedDamageShrinksSubpackets", 0, 60000,
     [](ScriptedReceiver& r) { r.hook = DamageAt(20000, 3); },
     [](const ScriptedReceiver& r) { EXPECT_GE(Count(r.log, "k 1024"), 1); }},
    {"FirstZrinitsLost", 0, 3000,
     [](ScriptedReceiver& r) {
       r.greets = false;
       r.hook = OnHeader(ZRQINIT, 1, [](ScriptedReceiver&, const Event&) {});
     },
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(Count(r.log, "ZRQINIT"), 1);  // the second; the first went unanswered
       EXPECT_GE(r.host->now(), 10000u);
     }},
    {"DamagedZrinitAskedAgainAtOnce", 0, 3000,
     [](ScriptedReceiver& r) {
       r.greets = false;
       r.hook = OnHeader(ZRQINIT, 1, [](ScriptedReceiver& s, const Event&) {
         s.SendRaw(DamagedHex(ZRINIT, 0x23000000));
       });
     },
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(Count(r.log, "ZRQINIT"), 1);
       EXPECT_LT(r.host->now(), 1000u);
     }},
    {"BannerAndNoiseBeforeZrinit", 0, 3000,
     [](ScriptedReceiver& r) {
       r.greets = false;
       r.hook = OnHeader(ZRQINIT, 1, [](ScriptedReceiver& s, const Event&) {
         s.SendRaw(zt::Text("rz waiting to receive.\r\n"));
         s.SendRaw(Pattern(3000, 7));
         s.Send(ZRINIT, s.Init());
       });
     },
     nullptr},
    {"ACapitalCInTextIsNoYmodemAsk", 0, 3000,
     [](ScriptedReceiver& r) {
       r.greets = false;
       r.hook = OnHeader(ZRQINIT, 1, [](ScriptedReceiver& s, const Event&) {
         s.SendRaw(zt::Text("C"));
         s.Send(ZRINIT, s.Init());
       });
     },
     [](const ScriptedReceiver& r) { EXPECT_EQ(Count(r.log, "ZDATA"), 1); }},
    {"DamagedZrposMidStream", 0, 60000,
     [](ScriptedReceiver& r) {
       auto once = std::make_shared<bool>(true);
       r.hook = [once](ScriptedReceiver& s, const Event& e) {
         if (e.kind != EventKind::kSubpacket || !s.inData || !*once || s.pos < 20000) return false;
         *once = false;
         s.inData = false;
         s.SendRaw(DamagedHex(ZRPOS, s.pos));
         return true;
       };
     },
     [](const ScriptedReceiver& r) { EXPECT_GE(Count(r.log, "ZDATA"), 3); }},
    {"ZrposAfterZeof", 0, 5000,
     [](ScriptedReceiver& r) {
       r.hook = OnHeader(ZEOF, 1, [](ScriptedReceiver& s, const Event&) {
         s.files.back().data.resize(4000);
         s.pos = 4000;
         s.SendNumber(ZRPOS, 4000);
       });
     },
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(Count(r.log, "ZDATA 4000"), 1);
       EXPECT_EQ(Count(r.log, "ZEOF"), 1);  // the second; the hook took the first
     }},
    {"ZrinitAfterALateZrposEndsTheFile", 0, 5000,
     [](ScriptedReceiver& r) {
       // As rz: the file is complete at the ZEOF, but a ZRPOS sent earlier arrives after
       // it; from then on every ZDATA is answered with ZRINIT (no ZACK comes).
       auto done = std::make_shared<bool>(false);
       r.hook = [done](ScriptedReceiver& s, const Event& e) {
         if (e.kind != EventKind::kHeader) return *done && e.kind == EventKind::kSubpacket;
         if (e.type == ZEOF && !*done) {
           *done = true;
           s.files.back().complete = true;
           s.SendNumber(ZRPOS, 2000);
           s.Send(ZRINIT, s.Init());
           return true;
         }
         if (*done && (e.type == ZDATA || e.type == ZEOF)) {
           s.log.push_back("after the end " + std::to_string(e.type));
           s.Send(ZRINIT, s.Init());
           return true;
         }
         return false;
       };
     },
     [](const ScriptedReceiver& r) {
       EXPECT_TRUE(r.sawZfin);
       EXPECT_LT(r.host->now(), 10000u) << "no wait for a ZACK that never comes";
     }},
    {"NoFullDuplexAcksEachSubpacket", 0, 20000, [](ScriptedReceiver& r) { r.flags = 0x20; },
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(Count(r.log, "i "), 0);
       EXPECT_EQ(Count(r.log, "k "), Count(r.log, "ZDATA") + 1);  // and the ZFILE's
     }},
    {"ReceiverBufferSegments", 0, 30000, [](ScriptedReceiver& r) { r.buffer = 4096; },
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(r.maxUnacked, 4096u);
       EXPECT_GE(Count(r.log, "ZDATA"), 7);
     }},
    {"WindowAskedBySender", 4, 40000, [](ScriptedReceiver& r) { r.ackDelayMs = 300; },
     [](const ScriptedReceiver& r) {
       EXPECT_LE(r.maxUnacked, 4096u);
       EXPECT_GE(Count(r.log, "j "), 9);
     }},
    {"LostZackResendsFromConfirmed", 4, 20000,
     [](ScriptedReceiver& r) {
       auto acks = std::make_shared<int>(0);
       r.hook = [acks](ScriptedReceiver& s, const Event& e) {
         if (e.kind != EventKind::kSubpacket || !s.inData || e.end != ZCRCQ || ++*acks != 2)
           return false;
         s.files.back().data.insert(s.files.back().data.end(), e.data, e.data + e.size);
         s.pos += static_cast<uint32_t>(e.size);  // taken, but its ZACK is lost
         return true;
       };
     },
     nullptr},
    {"EscapeAllAsked", TQ_Z_ESCAPE_ALL, 5000, nullptr,
     [](const ScriptedReceiver& r) {
       EXPECT_EQ(Count(r.log, "ZSINIT"), 1);
       EXPECT_TRUE(r.decoder.escapeControls());
     }},
    {"ReceiverAsksEscaping", 0, 5000,
     [](ScriptedReceiver& r) {
       r.flags = 0x23 | ESCCTL;
       r.decoder.SetEscapeControls(true);
     },
     [](const ScriptedReceiver& r) { EXPECT_EQ(Count(r.log, "ZSINIT"), 0); }},
    {"Crc16Receiver", 0, 5000, [](ScriptedReceiver& r) { r.flags = 0x03; }, nullptr},
};

class ZmodemLines : public ZmodemSend, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ZmodemLines, FileArrivesIntact) {
  const LineCase& c = GetParam();
  const Bytes file = Pattern(c.size);
  d.host.PutFile("data.bin", file);
  if (c.script) c.script(rx);
  EXPECT_EQ(Run("data.bin", c.options), 0) << ::testing::PrintToString(d.Lines());
  ASSERT_EQ(rx.files.size(), 1u);
  EXPECT_TRUE(rx.files[0].complete);
  EXPECT_TRUE(rx.files[0].data == file) << rx.files[0].data.size() << " of " << file.size();
  EXPECT_TRUE(rx.sawZfin);
  EXPECT_TRUE(rx.SentEndsWith("OO"));
  if (c.check) c.check(rx);
  if (::testing::Test::HasFailure()) {
    for (size_t i = 0; i < rx.log.size() && i < 60; ++i) std::printf("  %s\n", rx.log[i].c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemLines, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

// Sends data.bin (file) to rx; steps that never wait are called as a loop over many ports
// does: the clock moves between them, by what the driver asked for.
void SendToTheEnd(DriverUnderTest& d, ScriptedReceiver& rx, const Bytes& file) {
  rx.Attach(d.host);
  EXPECT_EQ(d.driver.StartZTx(0, "data.bin", 0), 1);
  for (int calls = 0; calls < 100000 && d.driver.RunSteps(0) == 1; ++calls)
    if (d.data.NoWait) d.host.SetNow(d.host.now() + std::max<uint32_t>(1, d.driver.NextWaitMs()));
  EXPECT_EQ(d.Parameter(TQ_LAST_ERROR), 0);
  EXPECT_TRUE(rx.files.size() == 1 && rx.files[0].data == file);
}

// The data that crossed before the first ZACK could come back (the receiver answers the
// first ZCRCQ at once, its answer takes 400 ms), for a driver that may wait in its steps and
// for one whose steps never wait (the port family, many ports in one loop).
uint32_t SentBeforeTheFirstZack(bool stepsNeverWait) {
  DriverUnderTest d;
  EXPECT_EQ(d.driver.Acquire(0), 0);
  d.data.NoWait = stepsNeverWait ? 1 : 0;
  const Bytes file = Pattern(60000);
  d.host.PutFile("data.bin", file);
  ScriptedReceiver rx;
  rx.ackDelayMs = 400;
  uint32_t firstAckAt = 0, before = 0;
  rx.hook = [&](ScriptedReceiver& r, const Event& e) {
    if (e.kind != EventKind::kSubpacket || !r.inData) return false;
    const uint32_t now = r.host->now();
    if (firstAckAt == 0 || static_cast<int32_t>(now - firstAckAt) < 0)
      before = r.pos + static_cast<uint32_t>(e.size);
    if (firstAckAt == 0 && (e.end == ZCRCQ || e.end == ZCRCW)) firstAckAt = now + rx.ackDelayMs;
    return false;
  };
  SendToTheEnd(d, rx, file);
  return before;
}

// Until the pace is known, a driver whose steps never wait keeps the data 4 KiB ahead of the
// file's start: a fuller line would make its writes wait, and with them every other port of
// its loop. A driver that waits for its own line alone streams on as before.
TEST(ZmodemSendAhead, StepsThatNeverWaitKeepTheLineShortUntilThePaceIsKnown) {
  EXPECT_LE(SentBeforeTheFirstZack(true), 4096u);
  EXPECT_GT(SentBeforeTheFirstZack(false), 32768u);
}

// Writes that had to wait for the line, on a line that holds 12000 bytes beyond what the
// sender has seen confirmed (a write past that waits 250 ms, as the serial library's does,
// while the line drains); the ZACKs take 100 ms to come back.
int WritesThatWaited(bool stepsNeverWait) {
  DriverUnderTest d;
  EXPECT_EQ(d.driver.Acquire(0), 0);
  d.data.NoWait = stepsNeverWait ? 1 : 0;
  const Bytes file = Pattern(200000);
  d.host.PutFile("data.bin", file);
  ScriptedReceiver rx;
  rx.ackDelayMs = 100;
  std::vector<std::pair<uint32_t, uint32_t>> acks;  // (arrival tick, value)
  int waited = 0;
  rx.hook = [&](ScriptedReceiver& r, const Event& e) {
    if (e.kind != EventKind::kSubpacket || !r.inData) return false;
    const uint32_t now = r.host->now(), end = r.pos + static_cast<uint32_t>(e.size);
    uint32_t confirmed = 0;
    for (const auto& ack : acks)
      if (static_cast<int32_t>(now - ack.first) >= 0) confirmed = std::max(confirmed, ack.second);
    if (end - confirmed > 12000) {
      ++waited;
      r.host->stallNextWrite = true;
    }
    if (e.end == ZCRCQ || e.end == ZCRCW) acks.emplace_back(now + rx.ackDelayMs, end);
    return false;
  };
  SendToTheEnd(d, rx, file);
  return waited;
}

// Once a write has waited for a full line, steps that never wait keep the data within what
// that line held, so no later write waits; a driver that may wait is left as it was.
TEST(ZmodemSendAhead, AfterAWriteWaitedStepsThatNeverWaitStayWithinTheLine) {
  EXPECT_LE(WritesThatWaited(true), 1);
  EXPECT_GT(WritesThatWaited(false), 1);
}

// The file information as rz reads it: name, length, octal time and mode, serial, files
// and bytes left; "rz\r" once before the first ZRQINIT.
TEST_F(ZmodemSend, AnnouncesNameSizeTimeAndMode) {
  d.host.PutFile("dir/hello.txt", zt::Text("Hello, ZMODEM!\n"));
  d.host.stamps["dir/hello.txt"] = {1577934245, 0100644};
  EXPECT_EQ(Run("dir/hello.txt", 0), 0);
  ASSERT_EQ(rx.files.size(), 1u);
  EXPECT_EQ(rx.files[0].info, "hello.txt|15 13603256645 100644 0 1 15|");
  EXPECT_EQ(rx.files[0].options[ZF0], 0);
  const std::string sent(d.host.sent.begin(), d.host.sent.begin() + 7);
  EXPECT_EQ(sent, std::string("rz\r**\x18"
                              "B0",
                              7));
}

// The progress selectors: waiting for the ZRINIT, data with the confirmed bytes growing
// towards the size, ending with ZEOF and ZFIN, none afterwards.
TEST_F(ZmodemSend, ProgressFromTheDriversCounters) {
  d.host.PutFile("data.bin", Pattern(100000));
  // A receiver that takes its time: the ZRINIT comes late, each ZACK 50 ms after its ZCRCQ.
  rx.greets = false;
  rx.ackDelayMs = 50;
  rx.hook = OnHeader(ZRQINIT, 1, [](ScriptedReceiver& r, const Event&) {
    r.host->ArriveAt(r.host->now() + 1000, zt::HexHeader(ZRINIT, r.Init()));
  });
  rx.Attach(d.host);
  ASSERT_EQ(d.driver.StartZTx(0, "data.bin", 8), 1);
  std::vector<int32_t> phases;
  int32_t lastBytes = 0;
  bool grew = true;
  while (d.driver.RunSteps(0) == 1) {
    const int32_t phase = d.Parameter(TQ_PHASE);
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    if (phase == TQ_PHASE_DATA && d.Parameter(TQ_FILE_TOTAL) > 0) {
      EXPECT_EQ(d.Parameter(TQ_FILE_TOTAL), 100000);
      const int32_t bytes = d.Parameter(TQ_FILE_BYTES);
      grew = grew && bytes >= lastBytes && bytes <= 100000;
      lastBytes = bytes;
    }
  }
  phases.push_back(d.Parameter(TQ_PHASE));
  EXPECT_TRUE(grew);
  EXPECT_GT(lastBytes, 50000);
  EXPECT_EQ(phases, (std::vector<int32_t>{TQ_PHASE_WAITING, TQ_PHASE_DATA, TQ_PHASE_ENDING,
                                          TQ_PHASE_NONE}));
}

// --resume: ZCRESUM in the ZFILE, and the data from where the receiver's ZRPOS says.
TEST_F(ZmodemSend, ResumeAsksForCrashRecovery) {
  const Bytes file = Pattern(10000);
  d.host.PutFile("data.bin", file);
  rx.resumeAt = 4096;
  EXPECT_EQ(Run("data.bin", TQ_Z_RESUME), 0);
  ASSERT_EQ(rx.files.size(), 1u);
  EXPECT_EQ(rx.files[0].options[ZF0], ZCRESUM);
  EXPECT_EQ(rx.log[std::find(rx.log.begin(), rx.log.end(), "ZDATA 4096") - rx.log.begin()],
            "ZDATA 4096");
  EXPECT_TRUE(std::equal(file.begin() + 4096, file.end(), rx.files[0].data.begin() + 4096));
  EXPECT_EQ(rx.files[0].data.size(), file.size());
}

// Several files through tqNextFile (an empty one, one with a space in its name); the
// receiver skips one; every one counts in TQ_FILES_DONE.
TEST_F(ZmodemSend, SeveralFilesAndASkip) {
  d.host.PutFile("a.bin", Pattern(3000, 1));
  d.host.PutFile("empty.bin", {});
  d.host.PutFile("skip.bin", Pattern(500, 2));
  d.host.PutFile("with space.txt", Pattern(9000, 3));
  rx.hook = [](ScriptedReceiver& r, const Event& e) {
    if (e.kind != EventKind::kSubpacket || r.files.empty() || !r.files.back().info.empty() ||
        std::string(reinterpret_cast<const char*>(e.data)) != "skip.bin")
      return false;
    r.files.back().info = "skipped";
    r.SendNumber(ZSKIP, 0);
    return true;
  };
  EXPECT_EQ(Run("a.bin", 0, {"empty.bin", "skip.bin", "with space.txt"}), 0);
  ASSERT_EQ(rx.files.size(), 4u);
  EXPECT_TRUE(rx.files[0].data == Pattern(3000, 1));
  EXPECT_TRUE(rx.files[1].complete && rx.files[1].data.empty());
  EXPECT_EQ(rx.files[2].info, "skipped");
  EXPECT_EQ(rx.files[3].info.substr(0, 20), "with space.txt|9000 ");
  EXPECT_TRUE(rx.files[3].data == Pattern(9000, 3));
  EXPECT_EQ(d.Parameter(TQ_FILES_DONE), 4);
  std::vector<std::string> lines = d.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "COM1: ZMODEM: the receiver skipped 'skip.bin'"),
            lines.end());
}

// ZCRC: the CRC-32 of the first n bytes the receiver names, then the ZRPOS it decides on.
TEST_F(ZmodemSend, AnswersZcrcWithTheFilesCrc) {
  const Bytes file = Pattern(50000);
  d.host.PutFile("data.bin", file);
  auto answer = std::make_shared<uint32_t>(0);
  auto asked = std::make_shared<bool>(false);
  rx.hook = [&, answer, asked](ScriptedReceiver& r, const Event& e) {
    if (e.kind == EventKind::kSubpacket && !*asked && !r.files.empty()) {
      *asked = true;
      r.files.back().info = "asked";
      r.SendNumber(ZCRC, 20000);
      return true;
    }
    if (e.kind == EventKind::kHeader && e.type == ZCRC) {
      *answer = e.number();
      r.SendNumber(ZRPOS, 0);
      return true;
    }
    return false;
  };
  EXPECT_EQ(Run("data.bin", 0), 0);
  EXPECT_EQ(*answer, Crc32(file.data(), 20000));
  EXPECT_TRUE(rx.files[0].data == file);
}

// Five CANs from the receiver end the session as cancelled, the file closed.
TEST_F(ZmodemSend, ReceiverCancelMidStream) {
  d.host.PutFile("data.bin", Pattern(200000));
  rx.hook = [](ScriptedReceiver& r, const Event& e) {
    if (e.kind == EventKind::kSubpacket && r.pos > 50000) r.SendRaw(Bytes(5, 0x18));
    return false;
  };
  EXPECT_EQ(Run("data.bin", 0), TQ_ERR_CANCELLED);
  EXPECT_LT(rx.files[0].data.size(), 200000u);
}

// A receiver that dies in the middle of the data says nothing: the stream stops once several
// ZCRCQ went unanswered, and the wait's limit ends the session instead of streaming on.
TEST_F(ZmodemSend, ReceiverThatDiesMidStreamEndsTheSession) {
  d.host.PutFile("data.bin", Pattern(2000000));
  rx.hook = [](ScriptedReceiver& r, const Event&) { return r.pos > 50000; };
  EXPECT_EQ(Run("data.bin", 0), TQ_ERR_TIMED_OUT);
  EXPECT_LT(d.host.sent.size(), 400000u);
  EXPECT_LT(d.host.now(), 70000u);
}

// tqAbort tells the receiver: ten CANs and ten backspaces.
TEST_F(ZmodemSend, AbortSendsTheCancel) {
  d.host.PutFile("data.bin", Pattern(200000));
  rx.Attach(d.host);
  d.driver.StartZTx(0, "data.bin", 0);
  while (rx.pos < 30000) ASSERT_EQ(d.driver.RunSteps(0), 1);
  d.driver.Abort(0);
  EXPECT_TRUE(rx.SentEndsWith(std::string(10, '\x18') + std::string(10, '\b')));
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(d.Parameter(TQ_STATE), 0);
}

// Waits that run out: each as the state table says, never a spin, never a long call.
struct SilenceCase {
  const char* name;
  uint8_t silentAfter;  // the first header of this type goes unanswered, and all after
  int32_t code;
  int times;  // how often the sender sent it
  uint32_t leastMs;
  int32_t options = 0;
  uint8_t receiverFlags = 0x23;  // ZRINIT's
};

const SilenceCase kSilences[] = {
    {"NoReceiver", ZRQINIT, TQ_ERR_NO_START_CHAR, 4, 40000},
    {"ZsinitUnanswered", ZSINIT, TQ_ERR_TIMED_OUT, 5, 50000, TQ_Z_ESCAPE_ALL},
    {"ZfileUnanswered", ZFILE, TQ_ERR_TIMED_OUT, 5, 50000},
    // A receiver without full duplex: the first subpacket waits for its ZACK, then five
    // resends from the confirmed position.
    {"ZcrcwUnanswered", ZDATA, TQ_ERR_TIMED_OUT, 6, 60000, 0, 0x20},
    {"ZeofUnanswered", ZEOF, TQ_ERR_TIMED_OUT, 5, 50000},
    // Every file was confirmed: no ZFIN back is no failure.
    {"ZfinUnanswered", ZFIN, TQ_OK, 3, 30000},
};

class ZmodemSilence : public ZmodemSend, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(ZmodemSilence, GivesUpAsTheTableSays) {
  const SilenceCase& c = GetParam();
  d.host.PutFile("data.bin", Pattern(2000));
  if (c.silentAfter == ZRQINIT) rx.greets = false;
  rx.flags = c.receiverFlags;
  auto silent = std::make_shared<bool>(false);
  auto repeats = std::make_shared<int>(0);
  const uint8_t type = c.silentAfter;
  rx.hook = [silent, repeats, type](ScriptedReceiver&, const Event& e) {
    if (e.kind == EventKind::kHeader && e.type == type) {
      *silent = true;
      ++*repeats;
    }
    return *silent;
  };
  EXPECT_EQ(Run("data.bin", c.options), c.code);
  EXPECT_EQ(*repeats, c.times);
  EXPECT_GE(d.host.now(), c.leastMs);
  EXPECT_LT(d.host.now(), c.leastMs + 15000);
  EXPECT_LT(calls, 1000) << "a wait sleeps through the host";
  if (c.code == TQ_OK) {
    EXPECT_FALSE(rx.SentEndsWith("OO"));
  } else {
    EXPECT_TRUE(rx.SentEndsWith(std::string(10, '\x18') + std::string(10, '\b')));
  }
  // "rz\r" went once, before the first ZRQINIT only.
  const std::string all(d.host.sent.begin(), d.host.sent.end());
  EXPECT_EQ(all.find("rz\r", 1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemSilence, ::testing::ValuesIn(kSilences),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ferrow_test
