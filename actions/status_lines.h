#pragma once

#include <string>

// The window's two status lines, as the watchers see them. Callable from any thread.
class StatusLines {
  public:
    virtual ~StatusLines() = default;
    virtual void set_notice_line(const std::string& text) = 0;
    virtual void set_expiry_line(const std::string& text) = 0;
};
