#pragma once

#include <string>

// One row of the device table.
struct DeviceRow {
    std::string name;
    std::string relay_address;
    std::string expiry;
    std::string status;
};

// Appends rows to the device table; callable from any thread, never waits for the window.
class DeviceRowSink {
  public:
    virtual ~DeviceRowSink() = default;
    virtual void append_device_row(const DeviceRow& row) = 0;
};
