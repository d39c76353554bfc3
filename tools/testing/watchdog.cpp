// Every test program links this watchdog. ctest runs a whole test program as one test, so
// a case that hangs would only show as the program's time-out; the watchdog ends the
// program when one case runs longer than its limit, and names the case. The limit is
// QEX_TEST_CASE_TIMEOUT seconds (120 when unset; 0 turns the watchdog off).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class CaseWatchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseWatchdog(long seconds) : m_Limit(seconds) {}

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Case = std::string(info.test_suite_name()) + "." + info.name();
    m_Deadline = std::chrono::steady_clock::now() + m_Limit;
    m_Armed = true;
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Watch(); });
    m_Wake.notify_one();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Armed = false;
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Stop = true;
      m_Wake.notify_one();
    }
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
      if (!m_Armed) {
        m_Wake.wait(lock);
        continue;
      }
      const auto deadline = m_Deadline;
      m_Wake.wait_until(lock, deadline);
      if (m_Armed && !m_Stop && m_Deadline == deadline && std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "\n[ TIMEOUT  ] %s ran longer than %ld s: the program ends here\n", m_Case.c_str(),
                     static_cast<long>(m_Limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::chrono::seconds m_Limit;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::thread m_Thread;
  std::string m_Case;
  std::chrono::steady_clock::time_point m_Deadline;
  bool m_Armed = false;
  bool m_Stop = false;
};

[[maybe_unused]] const bool g_WatchdogInstalled = [] {
  const char* text = std::getenv("QEX_TEST_CASE_TIMEOUT");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 120;
  if (seconds <= 0) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog(seconds));
  return true;
}();

}  // namespace
