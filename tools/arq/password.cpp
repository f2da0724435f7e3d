// Taking the password from a prompt, a file or the environment. The value
// stays in memory only as long as the session needs it.
#include "password.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console_services.h"

namespace arqtool {

bool GetPassword(const Options& options, bool confirm, std::string& password, std::string& error) {
    password.clear();
    switch (options.passwordSource) {
        case PasswordSource::None:
            return true;
        case PasswordSource::File: {
            // C stdio rather than a stream: a read a stop signal breaks off
            // ends with an error here, where a stream would wait on (a FIFO
            // nobody writes to would hold arq for ever). Opened through the
            // console services, so a UTF-8 name reaches the file on Windows.
            std::FILE* in = arq::console::OpenPath(options.passwordArgument, "rb");
            bool read = in != nullptr;
            for (int c; read && (c = std::fgetc(in)) != EOF && c != '\n';)
                password.push_back(static_cast<char>(c));
            if (in != nullptr) {
                read = read && !std::ferror(in);
                std::fclose(in);
            }
            if (!read) {
                password.clear();
                error = "cannot read the password file " + options.passwordArgument;
                return false;
            }
            if (!password.empty() && password.back() == '\r') password.pop_back();
            if (password.empty()) {
                error =
                    "the password file " + options.passwordArgument + " starts with an empty line";
                return false;
            }
            return true;
        }
        case PasswordSource::Environment: {
            const char* value = std::getenv(options.passwordArgument.c_str());
            if (value == nullptr || *value == '\0') {
                error =
                    "the environment variable " + options.passwordArgument + " is not set or empty";
                return false;
            }
            password = value;
            return true;
        }
        case PasswordSource::Prompt: {
            if (!arq::console::ReadHiddenLine("Password: ", password)) {
                error =
                    "cannot ask for a password without a terminal: use --password-file or "
                    "--password-env";
                return false;
            }
            if (password.empty()) {
                error = "no password given";
                return false;
            }
            if (confirm) {
                std::string again;
                if (!arq::console::ReadHiddenLine("Password again: ", again) || again != password) {
                    password.clear();
                    error = "the two passwords differ";
                    return false;
                }
            }
            return true;
        }
    }
    return true;
}

}  // namespace arqtool
