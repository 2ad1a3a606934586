// The token file's path with POSIX separators (see token_file.h).
#include "service/token_file.h"

std::string token_file_path(const std::string& program_dir) {
    return program_dir + "/bin/token.txt";
}
