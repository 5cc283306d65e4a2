// A stand-in for a panel's tray: owns "_NET_SYSTEM_TRAY_S<screen>" while it
// lives, which is all the status icon asks before it shows itself.
#pragma once

class FakeTrayHost {
 public:
  FakeTrayHost();
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
};
