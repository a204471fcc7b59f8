// The ZMODEM receiver on the test host against a scripted sender (scripted_sender.h): clean
// sessions, and a table of the ways lines and peers go wrong. In every case the files that
// arrive are exact, every file is closed, and no call of tqDriver runs longer than its bound.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "driver_fixture.h"
#include "ferrow32.h"
#include "scripted_sender.h"

namespace ferrow {
namespace zmodem {
namespace {

using ferrow_test::DriverUnderTest;
using test::Bytes;
using test::ScriptedSender;
using test::SentFile;
using test::Text;
using test::operator+;

using test::Pattern;

// The longest single call of tqDriver is kept under this (virtual) time: a step waits
// 275 ms at most for a byte and a call makes nine steps.
constexpr uint32_t kCallBoundMs = 9 * 300;

struct Outcome {
  int32_t result = 0;
  int calls = 0;
  uint32_t longestCallMs = 0;
  uint32_t elapsedMs = 0;
  std::vector<std::string> lines;  // the driver's messages
  // The files (by TQ_FILES_DONE then) the caller saw open between two calls.
  std::set<int32_t> seenOpen;
};

// heldDir: where held parts are looked for (tqZResumeFrom), when given.
Outcome Receive(DriverUnderTest& d, ScriptedSender& sender, int32_t options = 0,
                const char* heldDir = nullptr) {
  EXPECT_EQ(d.driver.Acquire(0), 0);
  sender.Attach(d.host);
  if (heldDir != nullptr) {
    EXPECT_EQ(d.driver.ResumeFrom(0, heldDir), 0);
  }
  EXPECT_EQ(d.driver.StartZRx(0, options), 1);
  Outcome out;
  const uint32_t start = d.host.now();
  while (out.calls < 200000) {
    ++out.calls;
    uint32_t before = d.host.now();
    int32_t more = d.driver.RunSteps(0);
    out.longestCallMs = std::max(out.longestCallMs, d.host.now() - before);
    for (std::string& line : d.Lines()) out.lines.push_back(std::move(line));
    if (d.Parameter(TQ_PHASE) == TQ_PHASE_DATA) out.seenOpen.insert(d.Parameter(TQ_FILES_DONE));
    if (more != 1) break;
  }
  out.elapsedMs = d.host.now() - start;
  out.result = d.Parameter(TQ_LAST_ERROR);
  EXPECT_EQ(d.host.openHandles(), 0) << "every file is closed at the end";
  EXPECT_LE(out.longestCallMs, kCallBoundMs);
  return out;
}

int Count(const std::vector<std::string>& headers, const std::string& prefix) {
  int n = 0;
  for (const std::string& h : headers) n += h.rfind(prefix, 0) == 0;
  return n;
}

TEST(ZmodemReceiver, TakesSeveralFilesWithTheirTimesAndAnswersTheClose) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.files = {{"hello.txt", Text("Hello, ZMODEM!\n"), 1577934245},
                  {"empty", Bytes{}, 0},
                  {"my file.bin", Pattern(5000, 1), 1600000000}};
  sender.queryEvery = 2;
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(sender.done);
  EXPECT_EQ(d.host.Contents("hello.txt"), "Hello, ZMODEM!\n");
  EXPECT_EQ(d.host.files["empty"].data.size(), 0u);
  EXPECT_EQ(d.host.files["my file.bin"].data, sender.files[2].data);
  EXPECT_EQ(d.host.mtimes["hello.txt"], 1577934245);
  EXPECT_EQ(d.host.mtimes["my file.bin"], 1600000000);
  EXPECT_EQ(d.host.mtimes.count("empty"), 0u) << "no time given, none set";
  EXPECT_EQ(d.Parameter(TQ_FILES_DONE), 3);
  EXPECT_EQ(d.Parameter(TQ_FILE_BYTES), 5000) << "the last file's bytes, all written";
  EXPECT_EQ(d.Parameter(TQ_FILE_TOTAL), 5000);
  // ZRINIT offers full duplex, overlapped writes and CRC-32, no escaping; the ZCRCQ
  // subpackets (the 2nd and 4th of 1024 bytes) got ZACKs with the offset after them.
  ASSERT_FALSE(sender.initFlags.empty());
  EXPECT_EQ(sender.initFlags[0], 0x23);
  const std::vector<std::string>& h = sender.received;
  EXPECT_EQ(Count(h, "3:2048"), 1);
  EXPECT_EQ(Count(h, "3:4096"), 1);
  EXPECT_EQ(Count(h, "9:0"), 3) << "ZRPOS(0) for each file";
  EXPECT_EQ(h.back(), "8:0") << "ZFIN last";
}

TEST(ZmodemReceiver, TheCallerSeesEveryFileOpenHoweverSmall) {
  // The sender's answers are there at once, so a small file could begin and end in one
  // call; its caller would then never see it, count it, or move it into place before the
  // next file of the same name is created over it.
  DriverUnderTest d;
  ScriptedSender sender;
  sender.files = {{"a/x", Text("first"), 0}, {"b/x", Text("second"), 0}, {"y", Bytes{}, 0}};
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.seenOpen, std::set<int32_t>({0, 1, 2}));
  EXPECT_EQ(d.Parameter(TQ_FILES_DONE), 3);
}

TEST(ZmodemReceiver, Crc16SendersAndASenderThatStartsWithoutZrqinit) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.crc32 = false;
  sender.startWithPrefix = false;  // it waits for our first ZRINIT
  sender.files = {{"a.bin", Pattern(3000, 2), 0}};
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(d.host.files["a.bin"].data, sender.files[0].data);
}

TEST(ZmodemReceiver, EscapingEverythingAndTheAttentionString) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.escapeAll = true;
  sender.attention = Text("ATTN\x03");
  sender.files = {{"ctl.bin", Pattern(4000, 3), 0}};
  // The second frame's third byte of data is damaged, so a ZRPOS follows the attention.
  sender.onFrame = [](Bytes& frame, int index) {
    if (index == 0) frame[40] ^= 0x04;
  };
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(d.host.files["ctl.bin"].data, sender.files[0].data);
  EXPECT_EQ(Count(sender.received, "3:1"), 1) << "ZSINIT answered with ZACK(1)";
  EXPECT_EQ(sender.initFlags.back() & ESCCTL, ESCCTL) << "later ZRINITs ask for escaping";
  // Every control character we sent after the ZSINIT was escaped, and the attention went
  // out raw just before the ZRPOS.
  const std::string sent(d.host.sent.begin(), d.host.sent.end());
  EXPECT_NE(sent.find(std::string("ATTN\x03") + "**\x18"
                                                "B09"),
            std::string::npos);
}

struct DamageCase {
  const char* what;
  std::function<void(ScriptedSender&)> setup;
  int32_t result;
  std::map<std::string, Bytes> files;  // the files that must arrive, exactly
  std::function<void(const ScriptedSender&, const DriverUnderTest&, const Outcome&)> check;
};

TEST(ZmodemReceiver, DamagedLostAndHostileInput) {
  const Bytes big = Pattern(6000, 9);
  const SentFile one{"big.bin", big, 0};
  const auto flipAt = [](size_t at) {
    return [at](Bytes& frame, int index) {
      if (index == 0) frame[at] ^= 0x10;
    };
  };
  const std::vector<DamageCase> cases = {
      {"a damaged subpacket is asked for again",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = flipAt(2000);
       },
       0,
       {{"big.bin", big}},
       [](const ScriptedSender& s, const DriverUnderTest& d, const Outcome&) {
         EXPECT_EQ(Count(s.received, "9:1024"), 1);
         EXPECT_GE(const_cast<DriverUnderTest&>(d).Parameter(TQ_NAK_COUNT), 1);
       }},
      {"a damaged ZDATA header",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = flipAt(5);
       },
       0,
       {{"big.bin", big}},
       nullptr},
      {"a lost ZDATA header: ZRPOS once the line is quiet after the rest",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = [](Bytes& frame, int index) {
           if (index == 0) frame.erase(frame.begin(), frame.begin() + 12);
         };
       },
       0,
       {{"big.bin", big}},
       [](const ScriptedSender& s, const DriverUnderTest&, const Outcome& out) {
         EXPECT_EQ(Count(s.received, "9:0"), 2);
         EXPECT_GE(out.elapsedMs, 1500u);
         EXPECT_LT(out.elapsedMs, 10000u) << "not the full wait for data";
       }},
      {"a frame cut short: the rest is lost",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = [](Bytes& frame, int index) {
           if (index == 0) frame.resize(3000);
         };
       },
       0,
       {{"big.bin", big}},
       nullptr},
      {"noise before every frame",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.noise = Text("+++ATH0\r\nNO CARRIER\r\n**garbage*\x18q");
       },
       0,
       {{"big.bin", big}},
       nullptr},
      {"directory parts are dropped; a name that is no name is refused with ZSKIP",
       [&](ScriptedSender& s) {
         s.files = {{"../evil", Text("x"), 0},
                    {"..", Text("y"), 0},
                    {"sub/", Text("z"), 0},
                    {"C:\\ok", Text("fine"), 0}};
       },
       0,
       {{"evil", Text("x")}, {"ok", Text("fine")}},
       [](const ScriptedSender& s, const DriverUnderTest& d, const Outcome&) {
         EXPECT_EQ(Count(s.received, "5:"), 2);
         EXPECT_EQ(d.host.created, std::vector<std::string>({"evil", "ok"}));
       }},
      {"a name with a control character is refused",
       [&](ScriptedSender& s) {
         s.files = {{"bad\x1b[2Jname", Text("x"), 0}, {"ok", Text("fine"), 0}};
       },
       0,
       {{"ok", Text("fine")}},
       [](const ScriptedSender& s, const DriverUnderTest&, const Outcome&) {
         EXPECT_EQ(Count(s.received, "5:"), 1);
       }},
      {"a remote command is refused and the files still come",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.sendCommand = true;
       },
       0,
       {{"big.bin", big}},
       [](const ScriptedSender& s, const DriverUnderTest&, const Outcome&) {
         EXPECT_EQ(Count(s.received, "15:1"), 1) << "ZCOMPL with a non-zero status";
       }},
      {"five CANs in the middle of a file",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = [](Bytes& frame, int index) {
           if (index == 0) frame.insert(frame.begin() + 3000, 5, 0x18);
         };
       },
       TQ_ERR_CANCELLED,
       {},
       nullptr},
      {"a silent sender: ZRINIT every 10 s, then the cancel",
       [&](ScriptedSender& s) { s.silent = true; },
       TQ_ERR_TIMED_OUT,
       {},
       [](const ScriptedSender&, const DriverUnderTest& d, const Outcome& out) {
         EXPECT_GE(out.elapsedMs, 90000u);
         EXPECT_LE(out.elapsedMs, 110000u);
         const std::string sent(d.host.sent.begin(), d.host.sent.end());
         EXPECT_NE(sent.find(std::string(10, '\x18') + std::string(10, '\b')), std::string::npos);
       }},
      {"the sender goes silent inside a file",
       [&](ScriptedSender& s) {
         s.files = {one};
         s.onFrame = [](Bytes& frame, int index) { frame.resize(index == 0 ? 2500 : 0); };
       },
       TQ_ERR_TIMED_OUT,
       {},
       [](const ScriptedSender&, const DriverUnderTest&, const Outcome& out) {
         EXPECT_LE(out.elapsedMs, 120000u);
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest d;
    ScriptedSender sender;
    c.setup(sender);
    Outcome out = Receive(d, sender);
    EXPECT_EQ(out.result, c.result);
    for (const auto& [name, data] : c.files) EXPECT_EQ(d.host.files[name].data, data) << name;
    if (c.check) c.check(sender, d, out);
  }
}

TEST(ZmodemReceiver, AFailedWriteCancelsAndClosesTheFile) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.files = {{"full.bin", Pattern(5000, 4), 0}};
  d.host.writeCapacity = 2048;
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, TQ_ERR_DISK_WRITE);
  EXPECT_TRUE(sender.sawCancel);
  // Nothing past what is on disk was acknowledged.
  for (const std::string& h : sender.received) {
    if (h.rfind("3:", 0) == 0) {
      EXPECT_LE(std::stoul(h.substr(2)), 2048u);
    }
  }
}

TEST(ZmodemReceiver, ZfinInsideAFileIsAnIncompleteFile) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.files = {{"cut.bin", Pattern(5000, 5), 0}};
  // It gives up on the file and ends the session instead of sending data.
  sender.onFrame = [](Bytes& frame, int) { frame = test::HexHeader(ZFIN, test::Args(0)); };
  Outcome out = Receive(d, sender);
  EXPECT_EQ(out.result, TQ_ERR_FILE_INCOMPLETE);
  EXPECT_EQ(sender.received.back(), "8:0");
}

TEST(ZmodemReceiver, AbortSendsTheZmodemCancel) {
  DriverUnderTest d;
  ScriptedSender sender;
  sender.files = {{"slow.bin", Pattern(5000, 6), 0}};
  sender.onFrame = [](Bytes& frame, int) { frame.resize(2000); };  // then silence
  ASSERT_EQ(d.driver.Acquire(0), 0);
  sender.Attach(d.host);
  ASSERT_EQ(d.driver.StartZRx(0, 0), 1);
  for (int i = 0; i < 20; ++i) d.driver.RunSteps(0);
  EXPECT_EQ(d.Parameter(TQ_STATE), 504);
  d.driver.Abort(0);
  EXPECT_EQ(d.host.openHandles(), 0);
  const std::string sent(d.host.sent.begin(), d.host.sent.end());
  EXPECT_NE(sent.find(std::string(10, '\x18')), std::string::npos);
}

bool Said(const Outcome& out, const std::string& text) {
  for (const std::string& line : out.lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Resuming: a held part is continued only when the sender's CRC of it matches ours; in every
// other case the file comes whole from its start, the held part stays as it was, and one
// line says why. The file that arrives is exact in every case.
struct ResumeCase {
  const char* what;
  std::map<std::string, Bytes> held;  // files on the host before the session
  const char* heldDir;                // tqZResumeFrom's directory
  ScriptedSender::CrcAnswer answer;
  int32_t options;
  uint32_t from;     // the ZRPOS the data came from
  const char* said;  // a line the driver gave ("" : no resume line at all)
  int crcRequests;   // ZCRCs sent
  bool heldStays;    // the held files are all still there, unchanged
  bool movesFail;
};

TEST(ZmodemReceiver, ResumesOnlyFromAHeldPartWhoseCrcMatches) {
  const Bytes file = Pattern(8000, 21);
  const Bytes head(file.begin(), file.begin() + 3000);
  Bytes other = head;
  other[1234] ^= 0x01;  // another file's beginning: one bit differs
  using Answer = ScriptedSender::CrcAnswer;
  // clang-format off
  const std::vector<ResumeCase> cases = {
      // what, held files, held directory,
      // the sender's answer, options, ZRPOS, line said, ZCRCs, held stays, moves fail
      {"NAME.partial in the held directory", {{"held/f.bin.partial", head}}, "held",
       Answer::kRight, TQ_Z_RESUME, 3000, "resumed at 3000: f.bin", 1, false, false},
      {"NAME itself, shorter", {{"held/f.bin", head}}, "held",
       Answer::kRight, TQ_Z_RESUME, 3000, "resumed at 3000: f.bin", 1, false, false},
      {"NAME.partial in the current directory", {{"f.bin.partial", head}}, nullptr,
       Answer::kRight, TQ_Z_RESUME, 3000, "resumed at 3000: f.bin", 1, false, false},
      {"a held part that is the whole file", {{"held/f.bin.partial", file}}, "held",
       Answer::kRight, TQ_Z_RESUME, 8000, "resumed at 8000: f.bin", 1, false, false},
      {"another file's beginning", {{"held/f.bin.partial", other}}, "held",
       Answer::kRight, TQ_Z_RESUME, 0, "not resumed, its CRC differs: f.bin", 1, true, false},
      {"a sender whose answer is wrong", {{"held/f.bin", head}}, "held",
       Answer::kWrong, TQ_Z_RESUME, 0, "not resumed, its CRC differs: f.bin", 1, true, false},
      {"a sender that does not answer", {{"held/f.bin.partial", head}}, "held",
       Answer::kNone, TQ_Z_RESUME, 0, "not resumed, no answer to ZCRC: f.bin", 2, true, false},
      {"a sender that offers the file again", {{"held/f.bin.partial", head}}, "held",
       Answer::kFileAgain, TQ_Z_RESUME, 0, "not resumed, no answer to ZCRC: f.bin", 1, true, false},
      {"a held part that cannot be moved", {{"held/f.bin.partial", head}}, "held",
       Answer::kRight, TQ_Z_RESUME, 0,
       "not resumed, it cannot be moved here: f.bin", 1, true, true},
      {"NAME.partial longer than the file", {{"held/f.bin.partial", file + Bytes{1}}}, "held",
       Answer::kRight, TQ_Z_RESUME, 0,
       "not resumed, the held part is longer: f.bin", 0, true, false},
      {"NAME itself as long as the file: no held part", {{"held/f.bin", file}}, "held",
       Answer::kRight, TQ_Z_RESUME, 0, "", 0, true, false},
      {"without TQ_Z_RESUME", {{"held/f.bin.partial", head}}, "held",
       Answer::kRight, 0, 0, "", 0, true, false},
  };
  // clang-format on
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest d;
    for (const auto& [name, data] : c.held) d.host.PutFile(name, data);
    d.host.movesFail = c.movesFail;
    ScriptedSender sender;
    sender.files = {{"f.bin", file, 0}};
    sender.crcAnswer = c.answer;
    Outcome out = Receive(d, sender, c.options, c.heldDir);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(d.host.files["f.bin"].data, file) << "exact";
    EXPECT_EQ(Count(sender.received, "9:"), 1) << "one ZRPOS";
    EXPECT_EQ(Count(sender.received, "9:" + std::to_string(c.from)), 1);
    EXPECT_EQ(Count(sender.received, "13:3000") + Count(sender.received, "13:8000"), c.crcRequests);
    if (c.said[0] != '\0') {
      EXPECT_TRUE(Said(out, c.said)) << c.said;
    } else {
      EXPECT_FALSE(Said(out, "resumed")) << "no line about resuming";
    }
    for (const auto& [name, data] : c.held) {
      if (c.heldStays) {
        EXPECT_EQ(d.host.files[name].data, data) << name << " untouched";
      } else {
        EXPECT_EQ(d.host.files.count(name), 0u) << name << " became the file";
      }
    }
    EXPECT_EQ(d.Parameter(TQ_FILES_DONE), 1);
  }
}

// Of the parts receives kept of a name (NAME.partial, then NAME.partial.1, .2, ... while the
// earlier ones were held), the one kept last is checked: the newest by modification time,
// the higher number when the times are alike or unknown; an empty part holds nothing. The
// part checked is named, and the others stay untouched.
TEST(ZmodemReceiver, TheHeldPartKeptLastIsTheOneChecked) {
  const Bytes file = Pattern(8000, 23);
  const Bytes head(file.begin(), file.begin() + 3000);
  Bytes other = head;
  other[10] ^= 0x40;
  struct Part {
    const char* suffix;
    const Bytes* data;
    int64_t mtime;  // 0: FileStamp cannot tell
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;
    const char* checked;  // the line naming the part checked
    uint32_t from;        // 0: not continued
  };
  const Bytes empty;
  const std::vector<Case> cases = {
      {"numbers only", {{".partial", &other, 0}, {".partial.1", &head, 0}}, ".partial.1", 3000},
      {"the newer by time, whatever the number",
       {{".partial", &other, 100}, {".partial.1", &head, 300}, {".partial.2", &other, 200}},
       ".partial.1",
       3000},
      {"the newest differs",
       {{".partial", &head, 100}, {".partial.1", &other, 200}},
       ".partial.1",
       0},
      {"past a gap in the numbers",
       {{".partial", &other, 0}, {".partial.3", &head, 0}},
       ".partial.3",
       3000},
      {"an empty newest part",
       {{".partial", &head, 100}, {".partial.1", &empty, 200}},
       ".partial",
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest d;
    for (const Part& p : c.parts) {
      const std::string name = std::string("held/f.bin") + p.suffix;
      d.host.PutFile(name, *p.data);
      if (p.mtime != 0) d.host.stamps[name] = {p.mtime, 0100644};
    }
    ScriptedSender sender;
    sender.files = {{"f.bin", file, 0}};
    Outcome out = Receive(d, sender, TQ_Z_RESUME, "held");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(d.host.files["f.bin"].data, file) << "exact";
    EXPECT_TRUE(Said(out, std::string("held part ") + c.checked + ": f.bin"));
    EXPECT_EQ(Count(sender.received, "9:" + std::to_string(c.from)), 1);
    EXPECT_EQ(d.host.openHandles(), 0);
    for (const Part& p : c.parts) {
      const std::string name = std::string("held/f.bin") + p.suffix;
      if (c.from != 0 && std::string(p.suffix) == c.checked) {
        EXPECT_EQ(d.host.files.count(name), 0u) << name << " became the file";
      } else {
        EXPECT_EQ(d.host.files[name].data, *p.data) << name << " untouched";
      }
    }
  }
}

TEST(ZmodemReceiver, AHeldPartIsLookedForOnlyUnderThePlainName) {
  // The sender's name keeps its last part only: "../f.bin" selects held/f.bin, never a
  // file outside the held directory.
  DriverUnderTest d;
  const Bytes file = Pattern(4000, 22);
  d.host.PutFile("f.bin.partial", Bytes(file.begin(), file.begin() + 100));
  d.host.PutFile("held/f.bin.partial", Bytes(file.begin(), file.begin() + 1000));
  ScriptedSender sender;
  sender.files = {{"../f.bin", file, 0}};
  Outcome out = Receive(d, sender, TQ_Z_RESUME, "held");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(d.host.files["f.bin"].data, file);
  EXPECT_EQ(d.host.moved, std::vector<std::string>({"held/f.bin.partial>f.bin"}));
  EXPECT_EQ(d.host.files["f.bin.partial"].data.size(), 100u);
  EXPECT_EQ(Count(sender.received, "9:1000"), 1);
}

TEST(ZmodemReceiver, ResumeFromRefusesADirectoryTooLong) {
  DriverUnderTest d;
  ASSERT_EQ(d.driver.Acquire(0), 0);
  EXPECT_EQ(d.driver.ResumeFrom(1, "held"), TQ_ERR_PORT_NOT_ACTIVE);
  EXPECT_EQ(d.driver.ResumeFrom(0, std::string(600, 'a').c_str()), TQ_ERR_CANNOT_OPEN_FILE);
  EXPECT_EQ(d.driver.ResumeFrom(0, std::string(511, 'a').c_str()), 0);
  EXPECT_EQ(d.driver.ResumeFrom(0, nullptr), 0);
}

}  // namespace
}  // namespace zmodem
}  // namespace ferrow
