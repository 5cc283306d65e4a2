/*
 * Implements the setup rules that need no window: the progress pacer's tick, the download share of
 * the bar, the failure step chosen from the shared retry count, a placeholder filler for language
 * texts and the failure text of a download result. The pacer keeps its increment and maximum from
 * one tick to the next, and GetTipMsg builds its texts with FormatLangText.
 */
#include "ui/setup_rules.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "support/simple_log.h"
#include "app/lang_table.h"

int ProgressPacer::Tick(int32_t install_time_s, bool message_box_open) {
  const int16_t download = download_.load();
  // Below 69 % the increment falls back to 0, so a retry that lowers the download percent drops
  // the install creep; maximum_ still keeps the bar from moving back.
  if (download < 69) {
    increment_ = 0;
  } else if (!message_box_open) {
    // Example: an install time of 120 s adds 0.25 per tick and reaches the cap of 28 after 112
    // ticks; a time of 0 or less counts as 1 second.
    increment_ += 30.0f / static_cast<float>(std::max<int32_t>(install_time_s, 1));
    increment_ = std::min(increment_, kIncrementCap);
  }
  shown_ = static_cast<int>(static_cast<float>(download) + increment_);
  maximum_ = std::max(maximum_, shown_);
  return maximum_;
}

std::optional<int16_t> DownloadPercent(int64_t size, int64_t downloaded, int tasks, int started) {
  if (size <= 0 || tasks < 1) return std::nullopt;
  // Example: 2 of 4 tasks started and 50 of 100 bytes downloaded give 0.5 × 0.5 × 100 × 0.7 =
  // 17.5, cut to 17.
  return static_cast<int16_t>(static_cast<double>(started) / tasks * static_cast<double>(downloaded) * 100.0 * 0.7 /
                              static_cast<double>(size));
}

FailureStep NextFailureStep(int retry_count, bool tray_exit, bool optional_install) {
  // The checks run in this order, so the tray exit and the optional installer only matter once the
  // count has reached the limit, and the tray exit wins over both.
  if (retry_count < kRetryLimit) return FailureStep::kRetry;
  if (tray_exit) return FailureStep::kTrayExit;
  if (optional_install) return FailureStep::kRecordOnly;
  return retry_count == kRetryLimit ? FailureStep::kMaxRetry : FailureStep::kLastRetryFailed;
}

std::wstring FormatLangText(const std::wstring& format, std::initializer_list<FormatArg> args) {
  std::vector<FormatArg> list(args);
  size_t next = 0;
  std::wstring out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != L'%') {
      out.push_back(format[i++]);
      continue;
    }
    // "%%" gives one percent sign and uses up no argument.
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      out.push_back(L'%');
      i += 2;
      continue;
    }
    // %[flags][width][l]conversion
    size_t j = i + 1;
    std::wstring flags;
    while (j < format.size() && wcschr(L"-+ 0#", format[j])) flags.push_back(format[j++]);
    size_t width = 0;
    // Digits stop being read once the width reaches 1000; the next digit then becomes the
    // conversion, which matches nothing, so the placeholder is copied unchanged.
    while (j < format.size() && format[j] >= L'0' && format[j] <= L'9' && width < 1000) {
      width = width * 10 + static_cast<size_t>(format[j++] - L'0');
    }
    while (j < format.size() && format[j] == L'l') ++j;
    // A placeholder cut off by the end of the text is copied as it stands.
    if (j >= format.size()) {
      out.append(format, i, std::wstring::npos);
      break;
    }
    const wchar_t conv = format[j];
    const FormatArg* arg = next < list.size() ? &list[next] : nullptr;
    std::wstring piece;
    bool used = false;
    if (conv == L's' && arg && std::holds_alternative<std::wstring>(*arg)) {
      piece = std::get<std::wstring>(*arg);
      used = true;
    } else if (wcschr(L"diuxX", conv) && conv != 0 && arg && std::holds_alternative<int64_t>(*arg)) {
      int64_t v = std::get<int64_t>(*arg);
      wchar_t buf[64];
      if (conv == L'x' || conv == L'X') {
        // x, X and u print only the low 32 bits, so -1 prints as ffffffff.
        swprintf(buf, 64, conv == L'x' ? L"%llx" : L"%llX", static_cast<unsigned long long>(static_cast<uint32_t>(v)));
      } else if (conv == L'u') {
        swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(static_cast<uint32_t>(v)));
      } else {
        swprintf(buf, 64, L"%lld", static_cast<long long>(v));
      }
      piece = buf;
      used = true;
    }
    // A mismatch leaves next where it was, so the same argument goes to the following placeholder.
    if (!used) {
      out.append(format, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    ++next;
    if (piece.size() < width) {
      const bool left = flags.find(L'-') != std::wstring::npos;
      // Example: "%08x" with 255 gives 000000ff; for a negative number the zeros go after the
      // minus sign.
      const bool zero = flags.find(L'0') != std::wstring::npos && conv != L's' && !left;
      std::wstring pad(width - piece.size(), zero ? L'0' : L' ');
      if (left) piece += pad;
      else if (zero && !piece.empty() && piece[0] == L'-') piece.insert(1, pad);
      else piece = pad + piece;
    }
    out += piece;
    i = j + 1;
  }
  return out;
}

std::wstring GetTipMsg(LangTable& lang, const std::wstring& product_name, int code) {
  QLOG("[INFO] %d - QivWnd GetTipMsg: %d", code);
  if (code >= 2 && code <= 5) return lang.LangText(L"errmsg_connect");
  if (code == 10) return FormatLangText(lang.LangText(L"errmsg_disk"), {product_name});
  if (code == 11) return lang.LangText(L"errmsg_md5");
  // Example: code 404 ends the text with "Error Code : 0x00000194.".
  return FormatLangText(lang.LangText(L"errmsg_downfailed") + L"\r\nError Code : 0x%08x.",
                        {product_name, static_cast<int64_t>(code)});
}
