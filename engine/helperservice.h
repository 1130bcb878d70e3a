#pragma once

// Names of the privileged helper service on the system bus, shared by the client (NimbAdminRepoInterface)
// and the helper program, and by the installed D-Bus and polkit files.

// The helper's well-known bus name.
constexpr char HelperServiceName[] = "org.nimb.adminrepo";
// The helper's object and its interface (the bus name followed by ".Manager").
constexpr char HelperObjectPath[] = "/";
constexpr char HelperInterfaceName[] = "org.nimb.adminrepo.Manager";
// The one polkit action that covers every privileged operation of the helper.
constexpr char HelperPolkitAction[] = "org.nimb.adminrepo.manage";

namespace HelperServiceNames {
constexpr bool isServiceWithSuffix(const char *name, const char *service, const char *suffix)
{
    while (*service) {
        if (*name++ != *service++) {
            return false;
        }
    }
    while (*suffix) {
        if (*name++ != *suffix++) {
            return false;
        }
    }
    return *name == '\0';
}
} // namespace HelperServiceNames

static_assert(HelperServiceNames::isServiceWithSuffix(HelperInterfaceName, HelperServiceName, ".Manager"),
              "the helper's interface is its bus name followed by \".Manager\"");
static_assert(HelperServiceNames::isServiceWithSuffix(HelperPolkitAction, HelperServiceName, ".manage"),
              "the polkit action belongs to the helper's name");
