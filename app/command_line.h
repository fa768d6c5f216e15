// The four lookups every option goes through. Each scans the arguments after the program name and
// stops at the first match, so the first occurrence of an option wins.
#pragma once

namespace vexa::app {

class CommandLine {
 public:
  CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

  int count() const { return argc_; }

  // Matches "-name", "--NAME", "-name=anything": leading dashes skipped, the part before '='
  // compared ignoring case.
  bool flag(const char* name) const;
  // The argument after "-name" (no '=' form), trailing white space removed in place; null when
  // absent or when nothing follows.
  char* string(const char* name) const;
  // string() read with the C atoi rules (saturating at the int range); 0 when absent.
  int integer(const char* name) const;
  int integer(const char* name, int absent) const;

 private:
  int argc_;
  char** argv_;
};

}  // namespace vexa::app
