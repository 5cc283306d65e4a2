// TrackSend: the tracking collector turned into the run's record, the XML
// document `qiv_tracker`, posted to the platform server at
// <base address>rest/v2/downloader/track?client_sign=<client sign> and
// saved as "QIV_<product>_T<%Y%m%d%H%M%S>.xml" in the temporary folder.
//
// Document, each element on a line of its own ending in CR LF:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <qiv_tracker client_sign="..." product_id="...">
//   <qivver>204</qivver>, qivversion, qivnamepid, one element per field in
//   key order, winver, winbits, iever, qivstart, qivend, downstate,
//   installstate, cdniplist, bindtasks, binddownfail, bindinstallfail,
//   binddowntime, bindinstalltime, crash, crashcode, crashattr, crashoffset,
//   crashfilename, crashsection, timezone, syslcid, srceensize, qivclose,
//   remark1 (pairs), remark2 (events), remark3 (empty), qivtrackid
//   </qiv_tracker>
// An empty text gives an empty tag ("<remark3/>").
//
// Passes: one, or with the collector's per-product flag one per bound
// product in ascending product number (none without a bound product), each
// with the product's own status and fields "product_id", "startupproduct"
// and "serverxmlmd5". Nothing is sent unless the enabled flag is set and the
// field "client_sign" is non-empty.
//
// Locks: each part of the collector is read under its own lock, held only
// while it is copied; the records are posted and saved one at a time under
// a lock of their own (field setters never wait for the network). On the
// crash path every lock is only tried for five seconds: a part whose lock
// cannot be had is read as it is.
//
// Looking a field up creates it empty: a pass without the per-product flag
// looks up "product_id", "downstatus", "downcode", "installstatus" and
// "installcode" before the rows, so they are always among them, and every
// pass looks up "resumedown" after the rows (an absent one appears from the
// next record on).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TrackState;

// What the record says about the program and the machine.
struct TrackSendContext {
  std::wstring program_version;  // "qivversion": the program's file version
  std::wstring exe_name;         // the program's file name: its digits are "qivnamepid"
  std::wstring winver;           // system version "major.minor.build"
  std::wstring winbits;          // "64" or "32"
  std::wstring iever;            // browser version
  int32_t timezone_minutes = 0;  // standard time ahead of UTC (the record has whole hours)
  uint32_t syslcid = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  std::string temp_folder;       // where the copies are saved
  // Posts one record (0: 2xx); the program gives its own HTTP client
  // (app/track_record.cpp). Empty: the records are only saved.
  std::function<int(const std::wstring& url, const std::wstring& body)> post;
};

// One record as posted and saved.
struct TrackRecord {
  std::wstring product;  // the product text of its pass
  std::wstring url;      // where it is posted
  std::wstring text;     // the document
  std::string file;      // where its copy is saved
};

// Builds the records of the collector's present content at time `now`, with
// the field changes each pass makes; posts nothing.
std::vector<TrackRecord> BuildTrackRecords(TrackState& track, const TrackSendContext& context, int64_t now,
                                           bool crash_path = false);

// Builds, posts (outcome ignored, no retry) and saves the records.
void TrackSend(const TrackSendContext& context);
// The same on the crash path.
void TrackSendOnCrash(const TrackSendContext& context);

// The pieces, for their own tests.
std::wstring DownloadStateCode(int32_t status, int32_t code, bool crashed, bool resumed_finished);
std::wstring InstallStateCode(int32_t status, int32_t code);
// Joins with ","; stops after the first element that takes the text past
// 2,000 characters.
std::wstring JoinRemarks(const std::vector<std::wstring>& items);
// The decimal digits of a file name, in order.
std::wstring NameDigits(const std::wstring& exe_name);
