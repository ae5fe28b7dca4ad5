#include "tools/check/trial_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/main_loop.h"
#include "records/json_frame.h"
#include "tools/check/findings.h"
#include "tools/check/service.h"
#include "tools/check/settings.h"
#include "web/http_handle.h"

namespace {

constexpr long TIMEOUT_SECONDS = 30;
constexpr double SLOW_SECONDS = 5;         // the daemon starts a batch this often
constexpr std::size_t BATCH_SIZE = 10240;  // bytes, like the batches of a busy unit
constexpr const char* ENVIRONMENT[] = {"http_proxy", "https_proxy",   "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",     "no_proxy",
                                       "NO_PROXY",   "SSL_CERT_FILE", "SSL_CERT_DIR"};
constexpr std::size_t SHOWN_OF_ANSWER = 200;

struct Remedy {
    long code;
    const char* text;
};

constexpr Remedy FAILURES[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "start elastic_url with http:// or https://"},
    {CURLE_URL_MALFORMAT, "write elastic_url as http://HOST:PORT/PATH"},
    {CURLE_COULDNT_RESOLVE_HOST, "correct the host name, or add it to the DNS or to /etc/hosts"},
    {CURLE_COULDNT_CONNECT, "check that the server is running and listens on this port, and "
                            "that no firewall blocks it"},
    {CURLE_OPERATION_TIMEDOUT, "check why the server does not answer; the daemon waits "
                               "indefinitely, and stops posting after five such batches"},
    {CURLE_SSL_CONNECT_ERROR, "check whether the port uses TLS; if it does not, write http://"},
    {CURLE_GOT_NOTHING, "check whether this port uses HTTP, or requires https://"},
    {CURLE_SEND_ERROR, "check in the server's log why it closes the connection"},
    {CURLE_RECV_ERROR,
     "check whether this port requires https://; otherwise check the server's log"},
    {CURLE_PEER_FAILED_VERIFICATION,
     "make the machine trust the issuer: copy its certificate (PEM) to "
     "/usr/local/share/ca-certificates/NAME.crt and run update-ca-certificates; in elastic_url, "
     "use "
     "a host name from the server's certificate"},
    {CURLE_SSL_CACERT_BADFILE, "apt install ca-certificates"},
};

constexpr Remedy STATUSES[] = {
    {400, "check the server's log; the server must accept a JSON array"},
    {401, "add credentials to elastic_url: http://USER:PASSWORD@HOST/"},
    {403, "allow this user or machine on the server"},
    {404, "correct the path of elastic_url"},
    {405, "correct the path of elastic_url: this one does not accept POST"},
    {413, "configure the server to accept bodies of 105000 bytes"},
    {415, "configure the server to accept content-type: application/json"},
};

template <std::size_t Size>
std::string remedy_for(const Remedy (&remedies)[Size], long code, const char* otherwise)
{
    for (const Remedy& remedy : remedies)
        if (remedy.code == code)
            return std::string("; ") + remedy.text;
    return std::string("; ") + otherwise;
}

std::string service_line(int (*print_report)(char*), const std::string& serial_number)
{
    std::array<char, 512> text{};
    (void)print_report(text.data());  // fails only for a null buffer
    return QoSPacket(text.data(), serial_number).http_log_string();
}

std::size_t keep_beginning(char* data, std::size_t size, std::size_t count, void* beginning)
{
    auto& text = *static_cast<std::string*>(beginning);
    if (text.size() < SHOWN_OF_ANSWER)
        text.append(data, std::min(size * count, SHOWN_OF_ANSWER - text.size()));
    return size * count;
}

struct Answer {
    CURLcode code = CURLE_FAILED_INIT;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    long status = 0;
    double seconds = 0;
    std::string location;   // target of a redirect
    std::string beginning;  // of the body
};

Answer post(const std::string& url, const std::string& batch)
{
    Answer answer;
    DebugGroup silent(DBG_ERROR, "HTTP");
    const HttpHanle handle(url, &silent);  // with the options that the daemon's posts have
    CURL* const easy = handle.easy_handle();
    // None of these fails: they store a number or a pointer, and the body is not copied.
    (void)curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
    (void)curl_easy_setopt(easy, CURLOPT_TIMEOUT, TIMEOUT_SECONDS);
    (void)curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, answer.error_text.data());
    (void)curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_beginning);
    (void)curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.beginning);
    (void)curl_easy_setopt(easy, CURLOPT_POSTFIELDS, batch.c_str());
    (void)curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(batch.size()));
    answer.code = curl_easy_perform(easy);
    (void)curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    (void)curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &answer.seconds);
    const char* location = nullptr;
    (void)curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr)
        answer.location = location;
    return answer;
}

void find_arrived(double seconds, const std::string& told, std::size_t line, Findings& findings)
{
    if (seconds < SLOW_SECONDS)
        findings.note(line, "the post succeeded; ", told);
    else
        findings.warning(line, "the post succeeded, but the answer took ", std::lround(seconds),
                         " seconds; the daemon has at most five posts in progress, and drops ",
                         "reports when too many are waiting: make the server faster");
}

// The service has the environment of its unit, not that of this shell.
void use_environment(const Service& service, std::size_t line, Findings& findings)
{
    const std::vector<std::string> theirs =
        service.daemon ? service.daemon->environment() : service.unit.environment();
    if (service.daemon && theirs.empty()) {
        findings.note(line,
                      "the post uses the environment of this shell, because you cannot read the ",
                      "daemon's; run sudo voxstat-check --post");
        return;
    }
    for (const char* name : ENVIRONMENT) {
        const std::string begin = std::string(name) + '=';
        const auto setting =
            std::find_if(theirs.begin(), theirs.end(),
                         [&](const std::string& text) { return text.starts_with(begin); });
        const char* const own = std::getenv(name);
        const std::string value = setting == theirs.end() ? "" : setting->substr(begin.size());
        if (value != (own == nullptr ? "" : own))
            findings.note(line, "the service has ", value.empty() ? "no " : "", name,
                          value.empty() ? "" : " = " + value, ", unlike this shell; the post uses ",
                          "the environment of the service");
        (void)(value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1));
    }
}

void find(const Answer& answer, std::size_t line, Findings& findings)
{
    const std::string told = "the server answers " + std::to_string(answer.status) +
                             (answer.beginning.empty() ? "" : ": " + answer.beginning);
    if (answer.code != CURLE_OK)
        findings.error(line, "the post failed with code ", answer.code, ": ",
                       answer.error_text[0] != '\0' ? answer.error_text.data()
                                                    : curl_easy_strerror(answer.code),
                       remedy_for(FAILURES, answer.code, "see libcurl-errors(3)"));
    else if (answer.status == 0)
        findings.error(line, "nothing was posted; start elastic_url with http:// or https://");
    else if (answer.status >= 200 && answer.status < 300)
        find_arrived(answer.seconds, told, line, findings);
    else if (!answer.location.empty())
        findings.error(line, told, "; the daemon does not follow redirects; set elastic_url = ",
                       answer.location);
    else
        findings.error(line, told, "; every batch is lost without a message",
                       remedy_for(STATUSES, answer.status, "check the server's log"));
}

}  // namespace

void post_once(const Settings& settings, const std::string& serial_number, const Service& service,
               Findings& findings)
{
    const std::string url = settings.text(keys::ELASTIC_URL);
    const std::size_t line = settings.line(keys::ELASTIC_URL);
    if (url.empty()) {
        findings.warning(line, "elastic_url is not set, so the daemon posts nothing; set it");
        return;
    }
    if (service.daemon || service.unit.is_installed())
        use_environment(service, line, findings);
    if (service.unit.restricts_addresses())
        findings.note(line,
                      "IPAddressDeny in the service's unit blocks the daemon, but not this post: "
                      "make sure that IPAddressAllow contains the server and the name servers");
    const std::string pair = service_line(min_loss_packet, serial_number) +
                             std::string(json_frame::SEPARATOR) +
                             service_line(max_loss_packet, serial_number);
    std::string batch(json_frame::BATCH_START);
    batch += pair;
    while (batch.size() < BATCH_SIZE)
        batch.append(json_frame::SEPARATOR).append(pair);
    batch += json_frame::BATCH_END;
    (void)curl_global_init(CURL_GLOBAL_ALL);  // if it fails, so does the post
    find(post(url, batch), line, findings);
    curl_global_cleanup();
}
