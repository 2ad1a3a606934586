#include "service/proxy_choice.h"

#include "service/proxy_settings.h"

ProxyChoice choose_proxy(const VariableReader& variable,
                         const std::function<std::optional<std::string>()>& system_proxy) {
    ProxyChoice choice;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (const std::optional<std::string> value = variable(name)) {
            choice.shown = proxy_without_credentials(*value) + " of " + name;
            break;
        }
    }
    if (choice.shown.empty()) {
        if (std::optional<std::string> proxy = system_proxy()) {
            choice.shown = *proxy;
            choice.proxy = std::move(*proxy);
            choice.logged_on_user = true;
        }
    }
    if (!choice.shown.empty() && (variable("no_proxy") || variable("NO_PROXY"))) {
        choice.shown += " unless no_proxy names the host";
    }
    return choice;
}
