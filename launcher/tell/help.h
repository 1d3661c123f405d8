// What --help and --version print.
#pragma once

namespace launcher {

// The text that --help prints: what pipeline-host does, how a run ends, the
// options, the table of exit statuses and an example session.
const char* help_text();

// The line that --version prints, with its newline.
const char* version_text();

}  // namespace launcher
