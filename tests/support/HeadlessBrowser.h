#pragma once

// A real headless Chromium driven over WebDriver (chromedriver), for tests of the local
// service's pages. Header-only; the includer links cpp-httplib and nlohmann_json.
#include "Subprocess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quorral::test {

class HeadlessBrowser {
public:
    static constexpr const char *chromedriver = "/usr/bin/chromedriver";
    static constexpr const char *chromium = "/usr/bin/chromium";
    static constexpr const char *elementKey = "element-6066-11e4-a52e-4f735466cecf";

    static bool installed() { return std::filesystem::exists(chromedriver) && std::filesystem::exists(chromium); }

    static int freeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Starts the browser with its profile and home under `directory`, then a driver
    // session attached to it. Throws with the processes' error output when either fails.
    explicit HeadlessBrowser(const std::string &directory, int width = 1280, int height = 900)
        : m_debugPort(freeLoopbackPort()),
          // The browser is started here and the driver attached to it by address: the driver
          // would otherwise reach it as "localhost", which a minimal system may not resolve.
          m_browser({chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--lang=en-US",
                     "--user-data-dir=" + directory + "/profile", "--remote-debugging-address=127.0.0.1",
                     "--remote-debugging-port=" + std::to_string(m_debugPort), "about:blank"},
                    {{"HOME", directory + "/home"}}),
          m_driverPort(freeLoopbackPort()),
          m_driver({chromedriver, "--port=" + std::to_string(m_driverPort)}, {{"HOME", directory + "/home"}}),
          m_http("127.0.0.1", m_driverPort)
    {
        m_http.set_read_timeout(60);
        httplib::Client devtools("127.0.0.1", m_debugPort);
        if (!waitFor([&] {
                const auto version = devtools.Get("/json/version");
                return version && version->status == 200;
            }))
            throw std::runtime_error("chromium did not start: " + m_browser.errorOutput());
        if (!waitFor([&] {
                const auto status = m_http.Get("/status");
                return status && status->status == 200;
            }))
            throw std::runtime_error("chromedriver did not start: " + m_driver.errorOutput());
        const nlohmann::json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"browserName", "chrome"},
                {"goog:chromeOptions", {{"debuggerAddress", "127.0.0.1:" + std::to_string(m_debugPort)}}}}}}}};
        const nlohmann::json session = raw("POST", "/session", capabilities);
        if (!session["value"].contains("sessionId"))
            throw std::runtime_error("no WebDriver session: " + session.dump());
        m_base = "/session/" + session["value"]["sessionId"].get<std::string>();
        // Element lookups wait for the page, so a click that navigates needs no sleep after it.
        command("POST", "/timeouts", {{"implicit", 10000}});
    }

    ~HeadlessBrowser()
    {
        try {
            if (!m_base.empty())
                raw("DELETE", m_base);
        } catch (const std::exception &) {
        }
        m_browser.signal(SIGTERM);
        m_browser.wait();
        m_driver.signal(SIGTERM);
        m_driver.wait();
    }
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // A command of this session ("/url", "/element", …); the answer's JSON.
    nlohmann::json command(const std::string &method, const std::string &path, const nlohmann::json &body = nlohmann::json::object())
    {
        return raw(method, m_base + path, body);
    }

    void open(const std::string &url) { command("POST", "/url", {{"url", url}}); }
    std::string url() { return command("GET", "/url")["value"].get<std::string>(); }
    std::string title() { return command("GET", "/title")["value"].get<std::string>(); }

    // The first element matching `css` (waiting up to 10 s for it); empty when none.
    std::string find(const std::string &css)
    {
        const nlohmann::json found = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
        return found["value"].contains(elementKey) ? found["value"][elementKey].get<std::string>() : std::string();
    }
    std::string text(const std::string &element)
    {
        const nlohmann::json answer = command("GET", "/element/" + element + "/text");
        if (!answer["value"].is_string())
            throw std::runtime_error("no text for an element: " + answer.dump());
        return answer["value"].get<std::string>();
    }
    bool displayed(const std::string &element)
    {
        return command("GET", "/element/" + element + "/displayed")["value"] == true;
    }
    void click(const std::string &element) { command("POST", "/element/" + element + "/click"); }
    // Clicks something that leads to another page and waits until that page has loaded: a
    // lookup straight after the click could still find its element in the page being left.
    void clickToNavigate(const std::string &element)
    {
        execute("window.quorralPageLeft = true;");
        click(element);
        if (!waitFor([&] {
                return execute("return window.quorralPageLeft === undefined && document.readyState === 'complete';") == true;
            }))
            throw std::runtime_error("the click led to no new page; still at " + url());
    }
    void type(const std::string &element, const std::string &keys)
    {
        command("POST", "/element/" + element + "/value", {{"text", keys}});
    }
    // Runs `script` in the page; its return value.
    nlohmann::json execute(const std::string &script, const nlohmann::json &args = nlohmann::json::array())
    {
        return command("POST", "/execute/sync", {{"script", script}, {"args", args}})["value"];
    }
    // A Chrome DevTools command through the driver ("Browser.setDownloadBehavior", …).
    nlohmann::json devtools(const std::string &method, const nlohmann::json &params)
    {
        return command("POST", "/goog/cdp/execute", {{"cmd", method}, {"params", params}});
    }

    // The page as a PNG file; false when the browser gave none.
    bool screenshot(const std::string &path)
    {
        const nlohmann::json shot = command("GET", "/screenshot");
        if (!shot["value"].is_string())
            return false;
        std::ofstream(path, std::ios::binary) << decodeBase64(shot["value"].get<std::string>());
        return std::filesystem::file_size(path) > 0;
    }

private:
    template <typename Ready>
    static bool waitFor(Ready ready)
    {
        for (int i = 0; i < 150; ++i) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    nlohmann::json raw(const std::string &method, const std::string &path, const nlohmann::json &body = nlohmann::json::object())
    {
        const auto response = method == "GET"      ? m_http.Get(path)
                              : method == "DELETE" ? m_http.Delete(path)
                                                   : m_http.Post(path, body.dump(), "application/json");
        if (!response)
            throw std::runtime_error("no answer from chromedriver for " + path);
        return nlohmann::json::parse(response->body);
    }

    static std::string decodeBase64(const std::string &text)
    {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned value = 0;
        int bits = 0;
        for (char c : text) {
            const auto index = alphabet.find(c);
            if (index == std::string::npos)
                continue; // padding and line breaks
            value = (value << 6) | static_cast<unsigned>(index);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((value >> bits) & 0xFF);
            }
        }
        return out;
    }

    int m_debugPort;
    Subprocess m_browser;
    int m_driverPort;
    Subprocess m_driver;
    httplib::Client m_http;
    std::string m_base;
};

} // namespace quorral::test
