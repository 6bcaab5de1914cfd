// Printer transports and printer texts, against real files and real loopback listeners.
#include "print/printers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/print_support.h"
#include "support/test_server.h"
#include "util/text.h"

namespace tillhop::print {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::PrinterListener;

// Binary mode and a sized std::string keep NUL and control bytes as written. A file that cannot be
// opened reads as empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ParseTCPAddr, Table) {
  struct Case {
    std::string in;
    std::string want;  // canonical address, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  tcp://192.168.1.50:9100 ", "192.168.1.50:9100", true},
      {"192.168.1.50:9100", "192.168.1.50:9100", true},
      {"tcp://[fe80::1]:9100", "[fe80::1]:9100", true},
      {"tcp://kitchen-printer:9100", "kitchen-printer:9100", true},
      // The port is not examined here; a bad one fails when dialling.
      {"tcp://printer:abc", "printer:abc", true},
      {"tcp://", "打印机地址为空", false},
      {"   ", "打印机地址为空", false},
      {" tcp://192.168.1.50 ", "打印机地址应形如 tcp://192.168.1.50:9100（ tcp://192.168.1.50 ）",
       false},
      {"tcp://fe80::1:9100", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://fe80::1:9100）",
       false},
      {"tcp://[fe80::1]", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://[fe80::1]）", false},
      {"tcp://:9100", "打印机地址缺少主机", false},
      {"tcp://192.168.1.50:", "打印机地址缺少端口（通常 9100）", false},
      // The host-port syntax: brackets only around a whole host, and only one colon outside them.
      {"tcp://[fe80::1%eth0]:9100", "[fe80::1%eth0]:9100", true},
      {"tcp://[::1]:", "打印机地址缺少端口（通常 9100）", false},
      {"tcp://[]:9100", "打印机地址缺少主机", false},
      {"tcp://[a]b:9100", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://[a]b:9100）", false},
      {"tcp://a]b:9100", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://a]b:9100）", false},
      {"tcp://[a:9100", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://[a:9100）", false},
      {"tcp://host:9100:1", "打印机地址应形如 tcp://192.168.1.50:9100（tcp://host:9100:1）", false},
  };
  for (const Case& c : cases) {
    auto got = ParseTCPAddr(c.in);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().text, c.want) << c.in;
    }
  }
}

TEST(IsTCP, PrefixIsLowerCaseAfterTrimming) {
  EXPECT_TRUE(IsTCP("  tcp://192.168.1.50:9100"));
  EXPECT_FALSE(IsTCP("TCP://192.168.1.50:9100"));
  EXPECT_FALSE(IsTCP("EPSON TM-T82"));
  EXPECT_FALSE(IsTCP(""));
}

TEST(Resolve, PrinterTexts) {
  auto blank = Resolve("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text, "打印机名为空");

  auto bad = Resolve("tcp://192.168.1.50");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "打印机地址应形如 tcp://192.168.1.50:9100（tcp://192.168.1.50）");

  auto tcp = Resolve(" tcp://192.168.1.50:9100");
  ASSERT_TRUE(tcp);
  // The name is the prefix plus the canonical address, so the leading blank of the input is gone.
  EXPECT_EQ((*tcp)->Name(), "tcp://192.168.1.50:9100");
  auto* as_tcp = dynamic_cast<TCPPrinter*>(tcp->get());
  ASSERT_NE(as_tcp, nullptr);
  EXPECT_EQ(as_tcp->Timeout, 3000ms);

  // A queue name is used as given, blanks and all.
  auto queue = Resolve(" 厨房 EPSON ");
  ASSERT_TRUE(queue);
  auto* spooler = dynamic_cast<Spooler*>(queue->get());
  ASSERT_NE(spooler, nullptr);
  EXPECT_EQ(spooler->Printer, " 厨房 EPSON ");
  EXPECT_EQ(spooler->Name(), "spooler: 厨房 EPSON ");

  // The prefix is lower case exactly: in capitals the text names a queue.
  auto caps = Resolve("TCP://192.168.1.50:9100");
  ASSERT_TRUE(caps);
  ASSERT_NE(dynamic_cast<Spooler*>(caps->get()), nullptr);
  EXPECT_EQ((*caps)->Name(), "spooler:TCP://192.168.1.50:9100");
}

TEST(PrinterCallback, UnresolvableTextLogsAndGivesNone) {
  CapturedLog log;
  PrinterFor cb = PrinterCallback(log.logger());
  // The caller gets a null printer and no error; the log line says that the default printer is
  // used instead.
  EXPECT_EQ(cb("tcp://printer"), nullptr);
  EXPECT_EQ(cb(""), nullptr);
  std::string text = log.Text();
  // The logger quotes a value that is empty or holds a space and leaves others bare: this error
  // contains spaces, while 打印机名为空 below does not.
  EXPECT_NE(text.find("level=WARN msg=打印机地址不合法，回落默认打印机 printer=tcp://printer "
                      "err=\"打印机地址应形如 tcp://192.168.1.50:9100（tcp://printer）\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("printer=\"\" err=打印机名为空"), std::string::npos) << text;

  auto ok = cb("tcp://127.0.0.1:9100");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->Name(), "tcp://127.0.0.1:9100");
}

TEST(Spooler, EmptyStreamSucceedsWithoutTheSpooler) {
  Spooler s("tillhop-no-such-queue");
  // The same queue name makes the next test fail, so success here means that an empty stream
  // returns before the queue is opened.
  EXPECT_TRUE(s.Write(""));
}

TEST(Spooler, MissingQueueFailsClearly) {
  Spooler s("tillhop-no-such-queue");
  auto st = s.Write("\x1b@hello\n");
  ASSERT_FALSE(st);
  EXPECT_TRUE(StartsWith(st.error().text, "打开打印机失败: ")) << st.error().text;
  EXPECT_NE(st.error().text.find("tillhop-no-such-queue"), std::string::npos) << st.error().text;
}

TEST(Spooler, NameWithANulCharacterIsRefused) {
  // The length is given because the literal contains a NUL: 6 bytes of UTF-8 for 厨房, the NUL, and
  // 5 for EPSON make 12. Passed on as a C string, the name would end at the NUL and pick the queue
  // 厨房.
  Spooler s(std::string("厨房\0EPSON", 12));
  auto st = s.Write("\x1b@");
  ASSERT_FALSE(st);
  EXPECT_TRUE(StartsWith(st.error().text, "打印机名不合法: ")) << st.error().text;
}

TEST(FilePrinter, AppendsEveryPrint) {
  testing::TempDir tmp;
  std::string path = tmp.str("print.bin");
  FilePrinter p(path);
  EXPECT_EQ(p.Name(), "file:" + path);
  ::umask(022);
  ASSERT_TRUE(p.Write("first\x1dV\x42"));
  ASSERT_TRUE(p.Write(std::string("second\0bytes", 12)));
  // The first print is 8 bytes and the second 12, so a match at 20 shows that they follow each
  // other with nothing between and that the NUL did not cut the second short.
  EXPECT_EQ(readFile(path), std::string("first\x1dV\x42second\0bytes", 20));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask filters the mode of a new file, so the test sets it to 022 first; otherwise this
  // result would depend on the environment it runs in.
  EXPECT_EQ(st.st_mode & 0777, 0644);
}

TEST(FilePrinter, OpenErrorIsReturned) {
  testing::TempDir tmp;
  FilePrinter p(tmp.str("missing-dir/print.bin"));
  auto st = p.Write("x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("missing-dir/print.bin"), std::string::npos);
}

TEST(TCPPrinter, DeliversTheWholeStream) {
  PrinterListener printer;
  TCPPrinter p(printer.addr(), 1000ms);
  std::string payload(200'000, 'x');
  payload += "\x1dV\x42";
  ASSERT_TRUE(p.Write(payload));
  ASSERT_TRUE(printer.WaitForBytes(payload.size()));
  EXPECT_EQ(printer.Bytes(), payload);
  EXPECT_EQ(printer.Connections(), 1);
}

TEST(TCPPrinter, RefusedConnectionFailsAfterTwoTries) {
  int port = testing::RefusedPort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  TCPPrinter p(addr, 1000ms);
  auto st = p.Write("x");
  ASSERT_FALSE(st);
  // The text has layers: the printer's address, then the failing call with its address, then the
  // system's reason. One reason is given, not one per try.
  EXPECT_EQ(st.error().text,
            "连接打印机 " + addr + " 失败: connect " + addr + ": Connection refused");
}

TEST(TCPPrinter, ConnectTimeOutPerTry) {
  PrinterListener off(PrinterListener::Mode::Stall);
  // Two tries at 400 ms make 0.8 s, so the lower bound of 0.75 s fails if the second try is
  // dropped, with a little room for timer rounding.
  TCPPrinter p(off.addr(), 400ms);
  auto t0 = std::chrono::steady_clock::now();
  auto st = p.Write("x");
  double took = secondsSince(t0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "连接打印机 " + off.addr() + " 失败: connect " + off.addr() + ": Connection timed out");
  // Two connect time-outs (the upper bound only catches a hang).
  EXPECT_GE(took, 0.75);
  EXPECT_LT(took, 30.0);
}

TEST(TCPPrinter, ZeroTimeoutMeansThreeSeconds) {
  PrinterListener off(PrinterListener::Mode::Stall);
  // Zero means neither no wait nor an endless one: it becomes 3 s a try, so two tries take about 6
  // s and the lower bound of 5.8 s sits just under that.
  TCPPrinter p(off.addr(), 0ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.Write("x"));
  double took = secondsSince(t0);
  EXPECT_GE(took, 5.8);
  EXPECT_LT(took, 30.0);
}

TEST(TCPPrinter, WriteDeadlineThenSecondTryOnNewConnection) {
  // A printer that takes the connection but never reads: the stream outgrows the socket buffers
  // and the write deadline ends the try.
  PrinterListener stuck(PrinterListener::Mode::Hold);
  TCPPrinter p(stuck.addr(), 300ms);
  std::string payload(64 << 20, 'x');
  auto t0 = std::chrono::steady_clock::now();
  auto st = p.Write(payload);
  double took = secondsSince(t0);
  ASSERT_FALSE(st);
  // The outer wording is the same as for a failed connection; the inner word "write" tells that
  // the connection was made and the sending stalled.
  EXPECT_EQ(st.error().text, "连接打印机 " + stuck.addr() + " 失败: write " + stuck.addr() +
                                 ": Connection timed out");
  EXPECT_TRUE(testing::Eventually([&] { return stuck.Connections() == 2; }));
  EXPECT_LT(took, 30.0);
}

TEST(TCPPrinter, PrinterThatAnswersLateIsPrintedOn) {
  // Connecting hangs at first; the printer answers within the two tries.
  PrinterListener late(PrinterListener::Mode::Stall);
  TCPPrinter p(late.addr(), 1500ms);
  std::thread wake([&] {
    // 500 ms lies well inside the first try's 1500 ms, and the two tries together allow 3 s, so a
    // late wake-up still leaves time.
    std::this_thread::sleep_for(500ms);
    late.StartAccepting();
  });
  ASSERT_TRUE(p.Write("ticket\n"));
  wake.join();
  ASSERT_TRUE(late.WaitForBytes(7));
  EXPECT_EQ(late.Bytes(), "ticket\n");
}

TEST(ProbeTCP, ConnectsWithoutSendingAnything) {
  PrinterListener printer;
  ASSERT_TRUE(ProbeTCP(printer.addr(), 1000ms));
  ASSERT_TRUE(testing::Eventually([&] { return printer.Connections() == 1; }));
  // An absence cannot be polled for, so a short pause gives stray bytes time to arrive before the
  // check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer.Bytes(), "");

  auto refused = ProbeTCP("127.0.0.1:" + std::to_string(testing::RefusedPort()), 1000ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("Connection refused"), std::string::npos);
}

TEST(TestPage, FixedTwentyNineBytes) {
  std::string page = TestPage();
  ASSERT_EQ(page.size(), 29u);
  // The expected hex is split into the page's three parts, 2, 24 and 3 bytes, which add up to 29.
  // Comparing hex keeps a changed control byte readable in a failure.
  EXPECT_EQ(HexEncode(page),
            "1b40"
            "e68993e58db0e69cbae8bf9ee68ea5e6b58be8af95204f4b"
            "0a0a0a");
}

}  // namespace
}  // namespace tillhop::print
