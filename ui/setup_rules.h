// The main window's setup rules that need no window: the progress bar's
// pacing, the turn a failed download or installer takes under the shared
// retry counter, the failure text of a download result, and printf-style
// language texts filled without handing them to printf.
//
// ProgressPacer: the download fills the bar up to 70 %; once it passed 69 %
// an install increment creeps on each one-second tick by 30 / install time
// (seconds), up to 28, and stands still while a message box is open. What
// the bar shows never moves back: a lower download percent after a retry
// leaves it where it was. SetDownloadPercent may be called from any thread;
// Tick and the readers belong to the window's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

class LangTable;

class ProgressPacer {
 public:
  static constexpr int kDownloadShare = 70;
  static constexpr float kIncrementCap = 28.0f;

  void SetDownloadPercent(int16_t percent) { download_.store(percent); }
  int16_t download_percent() const { return download_.load(); }
  // One tick of the progress timer; the value the bar shows afterwards.
  int Tick(int32_t install_time_s, bool message_box_open);
  // download percent + increment, cut to an integer (may be below maximum()).
  int shown() const { return shown_; }
  // What the bar shows: the largest shown percent so far.
  int maximum() const { return maximum_; }
  float increment() const { return increment_; }

 private:
  std::atomic<int16_t> download_{0};
  float increment_ = 0;
  int shown_ = 0;
  int maximum_ = 0;
};

// The download percent of the overall progress: started / tasks x
// downloaded x 70 / size, cut to a 16-bit integer; nullopt when the size
// is 0 or less or there is no task.
std::optional<int16_t> DownloadPercent(int64_t size, int64_t downloaded, int tasks, int started);

// What a failure leads to, decided with the retry count before it.
enum class FailureStep {
  kRetry,            // below 8: queued again silently (the "retry" pair)
  kTrayExit,         // 8 or more after Exit was chosen in the tray: the run ends (closetype 1)
  kRecordOnly,       // an optional package's installer past the eighth: its code is recorded
  kMaxRetry,         // exactly 8: the user is asked (Retry / Cancel)
  kLastRetryFailed,  // above 8: the web-download box, the run ends (closetype 8)
};
constexpr int kRetryLimit = 8;
// `optional_install`: an installer's failure of an entry that is not forced.
FailureStep NextFailureStep(int retry_count, bool tray_exit, bool optional_install);

// One argument of FormatLangText.
using FormatArg = std::variant<int64_t, std::wstring>;
// Fills the printf-style placeholders of a language text in order: %s and
// %ls take a text, %d, %i, %u, %x and %X (with flags and a width, as in
// "%08x") a number; "%%" is a percent sign. A placeholder whose argument is
// missing or of the other kind is left as it is. Nothing in the text (a
// brand, say) is ever taken as a format of its own.
std::wstring FormatLangText(const std::wstring& format, std::initializer_list<FormatArg> args);

// The failure text of a download result code: "errmsg_connect" for 2 to 5,
// "errmsg_disk" with the product name for 10, "errmsg_md5" for 11, else
// "errmsg_downfailed" and "\r\nError Code : 0x%08x." with the product name
// and the code. Logs "[INFO] %d - QivWnd GetTipMsg: %d".
std::wstring GetTipMsg(LangTable& lang, const std::wstring& product_name, int code);
