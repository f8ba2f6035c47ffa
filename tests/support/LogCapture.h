#pragma once

#include <string>

// Turns the library's log on in a scratch folder for one test and gives its
// whole text.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;

  private:
    std::string folder;
};
