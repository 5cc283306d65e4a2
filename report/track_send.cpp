/*
 * Turns the tracking collector's present content into one XML record per pass, then posts and
 * saves each record. BuildTrackRecords copies each collector part under that part's own lock. It
 * chooses a single pass or one pass per bound product, writes the per-product fields back into the
 * collector and builds the document element by element in a fixed order. Send builds the records
 * first and only then takes g_send_lock for posting and saving, so no collector lock is held while
 * waiting on the network. The crash path differs only in how LockForReading takes each lock.
 */
#include "report/track_send.h"

#include <fcntl.h>
#include <unistd.h>

#include <cwchar>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "support/markup_doc.h"

namespace {

// JoinRemarks stops adding items once the joined text passes this length.
constexpr size_t kMaxRemark = 2000;

std::mutex g_send_lock;  // records go out one at a time

// The integer value of a field as the C runtime's atoi reads it; 0 for an
// absent or non-numeric text.
int32_t IntegerValue(const std::wstring& text) {
  // Leading blanks and a sign are accepted and trailing text is ignored: "12ab" gives 12, and ""
  // gives 0.
  return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

std::wstring TimeStamp(int64_t now) {
  std::tm tm = platform::LocalTime(now);
  wchar_t buf[32];
  // Fourteen digits of local time, year first, used in the saved file's name; two sends within the
  // same second produce the same name.
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Only the low 32 bits, read unsigned: 4294967297 gives "1", and -1 gives "4294967295".
std::wstring Low32(int64_t v) { return std::to_wstring(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// A copy of one part of the collector, read under its lock (tried on the
// crash path; read as it is when the lock cannot be had).
template <class T>
T CopyUnder(std::mutex& m, const T& part, bool crash_path) {
  // The lock is deferred so that LockForReading alone chooses between a plain lock and a bounded
  // try; the copy is made before `lock` is released at return.
  std::unique_lock<std::mutex> lock(m, std::defer_lock);
  TrackState::LockForReading(lock, crash_path);
  return part;
}

struct Pass {
  std::wstring product;
  int32_t down_status = 0, down_code = 0, install_status = 0, install_code = 0;
};

// The bound-product lists, in ascending product number.
struct BindLists {
  std::wstring tasks, down_fail, install_fail, down_time, install_time;
};

BindLists MakeBindLists(const std::map<int32_t, BindRecord>& binds) {
  BindLists l;
  // Entries are joined with ";": product 7 forced (1) with download failure 3 gives tasks "7,1"
  // and down_fail "7,3"; adding product 9 unforced makes tasks "7,1;9,0".
  auto add = [](std::wstring& list, const std::wstring& entry) {
    if (!list.empty()) list += L";";
    list += entry;
  };
  for (const auto& [product, r] : binds) {
    std::wstring p = std::to_wstring(product);
    add(l.tasks, p + L"," + std::to_wstring(r.force));
    add(l.down_fail, p + L"," + std::to_wstring(r.down_fail_code));
    add(l.install_fail, p + L"," + std::to_wstring(r.install_fail_code));
    // Times as the record has always printed them: 32-bit signed.
    add(l.down_time, p + L":" + std::to_wstring(static_cast<int32_t>(r.down_start)) + L"," +
                         std::to_wstring(static_cast<int32_t>(r.down_end)));
    add(l.install_time, p + L":" + std::to_wstring(static_cast<int32_t>(r.install_start)) + L"," +
                            std::to_wstring(static_cast<int32_t>(r.install_end)));
  }
  return l;
}

std::wstring Folder(const std::string& folder) {
  std::wstring w = platform::Utf8ToWideString(folder);
  // An empty folder stays empty and leaves a bare file name.
  if (!w.empty() && w.back() != L'/') w.push_back(L'/');
  return w;
}

void PostAndSave(const TrackSendContext& context, const TrackRecord& record) {
  // The post's result is not examined, and the copy is saved whether or not a poster is given or
  // the post succeeded.
  if (context.post) context.post(record.url, record.text);
  const std::string bytes = platform::WideToUtf8String(record.text);
  // O_TRUNC overwrites an earlier copy of the same name; a file that cannot be opened is skipped
  // without any report.
  int fd = platform::OpenOwnFile(record.file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  platform::WriteFully(fd, bytes.data(), bytes.size());
  ::close(fd);
}

void Send(const TrackSendContext& context, bool crash_path) {
  // Built before g_send_lock is taken, so every collector lock is released before any network
  // wait.
  std::vector<TrackRecord> records = BuildTrackRecords(TrackState::Get(), context, platform::Now(), crash_path);
  std::unique_lock<std::mutex> lock(g_send_lock, std::defer_lock);
  // On the crash path this lock is only tried, like the collector's locks, so a thread stuck in a
  // post cannot hold up the crash record.
  TrackState::LockForReading(lock, crash_path);
  for (const TrackRecord& r : records) PostAndSave(context, r);
}

}  // namespace

std::wstring DownloadStateCode(int32_t status, int32_t code, bool crashed, bool resumed_finished) {
  wchar_t digits[16];
  // The result is "10" plus two or more digits: status 2 with code 7 gives "1007", status 1 after
  // a crash "1016" and an unknown status "1099"; resumed_finished overrides everything with
  // "1000".
  switch (status) {
    case 0: std::wcscpy(digits, L"17"); break;
    case 1: std::wcscpy(digits, crashed ? L"16" : L"15"); break;
    case 2: std::swprintf(digits, sizeof digits / sizeof digits[0], L"%02d", code); break;
    case 3: std::wcscpy(digits, L"00"); break;
    default: std::wcscpy(digits, L"99"); break;
  }
  if (resumed_finished) std::wcscpy(digits, L"00");
  return std::wstring(L"10") + digits;
}

std::wstring InstallStateCode(int32_t status, int32_t code) {
  // Status 3 gives "2000"; status 2 gives "2002" for code 5, "2001" for code 1 and "2003" for any
  // other code; status 1 gives "2004"; any other status gives "2005".
  const wchar_t* digits = L"05";
  if (status == 3) digits = L"00";
  else if (status == 2) digits = code == 5 ? L"02" : code == 1 ? L"01" : L"03";
  else if (status == 1) digits = L"04";
  return std::wstring(L"20") + digits;
}

std::wstring JoinRemarks(const std::vector<std::wstring>& items) {
  std::wstring out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += L",";
    out += items[i];
    // The length is checked after appending, so the item that crosses the limit is kept whole: two
    // items of 1,500 characters give 3,001.
    if (out.size() > kMaxRemark) break;
  }
  return out;
}

std::wstring NameDigits(const std::wstring& exe_name) {
  // Without a separator, npos + 1 wraps to 0 and the whole name is kept; only the last path part
  // counts, so "d9/setup_12v3.exe" gives "123".
  std::wstring name = exe_name.substr(exe_name.find_last_of(L"/\\") + 1);
  std::wstring digits;
  for (wchar_t c : name) {
    if (c >= L'0' && c <= L'9') digits.push_back(c);
  }
  return digits;
}

std::vector<TrackRecord> BuildTrackRecords(TrackState& track, const TrackSendContext& context, int64_t now,
                                           bool crash_path) {
  std::vector<TrackRecord> records;
  std::wstring client_sign;
  std::wstring base;
  {
    std::unique_lock<std::mutex> lock(track.field_lock(), std::defer_lock);
    TrackState::LockForReading(lock, crash_path);
    // The lookup below creates an empty "client_sign" field when none exists; failing either check
    // returns no records.
    if (!track.enabled) return records;
    client_sign = track.fields_locked()[L"client_sign"];
    if (client_sign.empty()) return records;
  }
  base = track.BaseAddress();

  // Once per call.
  std::wstring name_digits = NameDigits(context.exe_name);
  std::map<std::wstring, uint32_t> cdn = CopyUnder(track.cdn_lock(), track.cdn_locked(), crash_path);
  std::wstring cdn_list;
  // Addresses are joined with "," in map order and their counts are not used; with none the list
  // reads "-".
  for (const auto& [address, count] : cdn) cdn_list += (cdn_list.empty() ? L"" : L",") + address;
  if (cdn_list.empty()) cdn_list = L"-";
  // One end time for every pass, so all records of one call agree.
  const std::wstring end_time = Low32(now);
  std::map<int32_t, BindRecord> binds = CopyUnder(track.bind_lock(), track.bind_records_locked(), crash_path);
  const std::vector<std::wstring> pairs = CopyUnder(track.pair_lock(), track.pairs_locked(), crash_path);
  const std::vector<std::wstring> events = CopyUnder(track.event_lock(), track.events_locked(), crash_path);
  const CrashInfo crash = track.crash();

  std::vector<Pass> passes;
  const bool per_product = track.per_product != 0;
  if (!per_product) {
    passes.push_back(Pass{});
  } else {
    for (const auto& [product, r] : binds) {
      Pass p;
      p.product = std::to_wstring(product);
      // A nonzero failure code means status 2 with that code, and zero means status 3; with no
      // bound product there is no pass and no record.
      p.down_status = r.down_fail_code != 0 ? 2 : 3;
      p.down_code = r.down_fail_code;
      p.install_status = r.install_fail_code != 0 ? 2 : 3;
      p.install_code = r.install_fail_code;
      passes.push_back(p);
    }
  }
  // The bound lists appear only in the single-pass record; in per-product records the two failure
  // lists read "-" and the three others are empty tags.
  BindLists lists = per_product ? BindLists{} : MakeBindLists(binds);
  if (lists.down_fail.empty()) lists.down_fail = L"-";
  if (lists.install_fail.empty()) lists.install_fail = L"-";

  for (Pass& pass : passes) {
    std::map<std::wstring, std::wstring> fields;
    std::wstring resumedown;
    {
      std::unique_lock<std::mutex> lock(track.field_lock(), std::defer_lock);
      TrackState::LockForReading(lock, crash_path);
      std::map<std::wstring, std::wstring>& f = track.fields_locked();
      if (per_product) {
        name_digits = pass.product;  // for this and the later passes
        // These writes stay in the collector after the call, so each pass overwrites the previous
        // one and the last product's values remain.
        f[L"product_id"] = pass.product;
        f[L"startupproduct"] = pass.product;
        // The key came from binds, so stoi parses it and the lookup finds the existing entry.
        f[L"serverxmlmd5"] = binds[std::stoi(pass.product)].server_xml_md5;
      } else {
        pass.product = f[L"product_id"];
        pass.down_status = IntegerValue(f[L"downstatus"]);
        pass.down_code = IntegerValue(f[L"downcode"]);
        pass.install_status = IntegerValue(f[L"installstatus"]);
        pass.install_code = IntegerValue(f[L"installcode"]);
      }
      // Copied after the writes, so this pass's rows show its own product.
      fields = f;
      resumedown = f[L"resumedown"];  // after the rows: shows from the next record on
    }

    support::MarkupDoc doc;
    // The declaration comes first and then the root with its two attributes; Descend makes the
    // following elements the root's children, and Ascend returns to the root level.
    doc.ParseText(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    doc.AppendElement(L"qiv_tracker");
    doc.SetAttributeValue(L"client_sign", client_sign);
    doc.SetAttributeValue(L"product_id", pass.product);
    doc.Descend();
    doc.AppendElement(L"qivver", L"204");
    doc.AppendElement(L"qivversion", context.program_version);
    doc.AppendElement(L"qivnamepid", name_digits);
    // One element per field, in key order.
    for (const auto& [key, value] : fields) doc.AppendElement(key, value);
    doc.AppendElement(L"winver", context.winver);
    doc.AppendElement(L"winbits", context.winbits);
    doc.AppendElement(L"iever", context.iever);
    doc.AppendElement(L"qivstart", std::to_wstring(track.start_time));
    doc.AppendElement(L"qivend", end_time);
    doc.AppendElement(L"downstate",
                      DownloadStateCode(pass.down_status, pass.down_code, crash.crashed != 0, resumedown == L"2"));
    doc.AppendElement(L"installstate", InstallStateCode(pass.install_status, pass.install_code));
    doc.AppendElement(L"cdniplist", cdn_list);
    doc.AppendElement(L"bindtasks", lists.tasks);
    doc.AppendElement(L"binddownfail", lists.down_fail);
    doc.AppendElement(L"bindinstallfail", lists.install_fail);
    doc.AppendElement(L"binddowntime", lists.down_time);
    doc.AppendElement(L"bindinstalltime", lists.install_time);
    for (const auto& [key, value] : CrashRecordFields(crash)) doc.AppendElement(key, value);
    // Integer division truncates toward zero: 330 minutes gives 5, and -210 gives -3.
    doc.AppendElement(L"timezone", std::to_wstring(context.timezone_minutes / 60));
    doc.AppendElement(L"syslcid", std::to_wstring(context.syslcid));
    doc.AppendElement(L"srceensize",
                      std::to_wstring(context.screen_width) + L"*" + std::to_wstring(context.screen_height));
    doc.AppendElement(L"qivclose", Low32(now));
    doc.AppendElement(L"remark1", JoinRemarks(pairs));
    doc.AppendElement(L"remark2", JoinRemarks(events));
    doc.AppendElement(L"remark3");
    // Read without a lock; it is empty when no id has been set or when writes kept overlapping the
    // read.
    doc.AppendElement(L"qivtrackid", track.track_id.Get());
    doc.Ascend();

    TrackRecord r;
    r.product = pass.product;
    r.url = base + L"rest/v2/downloader/track?client_sign=" + client_sign;
    r.text = doc.Text();
    // The name comes from the pass's product and the local time of `now`; product 7 gives
    // "QIV_7_T" followed by 14 digits and ".xml".
    r.file = platform::WideToUtf8String(Folder(context.temp_folder) + L"QIV_" + pass.product + L"_T" +
                                        TimeStamp(now) + L".xml");
    records.push_back(std::move(r));
  }
  return records;
}

void TrackSend(const TrackSendContext& context) { Send(context, false); }

// Identical to TrackSend except that every lock is only tried.
void TrackSendOnCrash(const TrackSendContext& context) { Send(context, true); }
