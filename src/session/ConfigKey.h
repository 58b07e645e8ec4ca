#pragma once

#include <QString>

// Names of the deployment settings, as written in mira2.conf ("group/name").
namespace ConfigKey {
// Hosts and addresses of the payment server and its companions.
inline constexpr QLatin1StringView ApiHost{"server/api_host"};
inline constexpr QLatin1StringView OpenApiHost{"server/open_api_host"};
inline constexpr QLatin1StringView ImageHost{"server/image_host"};
inline constexpr QLatin1StringView AppLogHost{"server/applog_host"};
inline constexpr QLatin1StringView CookieHost{"server/cookie_host"};
// Payment server RSA-1024 public modulus, 256 hex digits, exponent 65537.
inline constexpr QLatin1StringView ServerRsaPublicKey{"server/rsa_public_key"};
inline constexpr QLatin1StringView ReportSalt{"server/report_salt"};
// Extra CA certificates (PEM files, comma-separated) trusted for TLS besides the system's.
inline constexpr QLatin1StringView CaCertificates{"server/ca_certificates"};

inline constexpr QLatin1StringView LocalCipherKey{"session/local_cipher_key"};
inline constexpr QLatin1StringView OsName{"session/os_name"};

inline constexpr QLatin1StringView ReaderName{"reader/name"};
// Serial port of the reader; empty means: look for it by its USB identity.
inline constexpr QLatin1StringView ReaderSerialPort{"reader/serial_port"};
inline constexpr QLatin1StringView ReaderDefaultMacKey{"reader/default_mac_key"};
inline constexpr QLatin1StringView ReaderFirmwareMac{"reader/firmware_mac"};

inline constexpr QLatin1StringView ServiceNumber{"web/service_number"};
inline constexpr QLatin1StringView WebHome{"web/home"};
inline constexpr QLatin1StringView WebForum{"web/forum"};
inline constexpr QLatin1StringView WebRegister{"web/register"};
inline constexpr QLatin1StringView WebResetPassword{"web/reset_password"};
inline constexpr QLatin1StringView WebQq{"web/qq"};

// Folder overrides; empty means the platform's standard location.
inline constexpr QLatin1StringView DataDir{"paths/data_dir"};
inline constexpr QLatin1StringView TempDir{"paths/temp_dir"};
inline constexpr QLatin1StringView KernelDir{"paths/kernel_dir"};
inline constexpr QLatin1StringView UpgradePackage{"paths/upgrade_package"};
inline constexpr QLatin1StringView UpdateDir{"paths/update_dir"};
// The signature pad driver library; empty means KVTDLL in the program's folder.
inline constexpr QLatin1StringView SignPadLibrary{"paths/sigpad_library"};
inline constexpr QLatin1StringView Calculator{"paths/calculator"};

// Program updates: the common name in the subject of the certificate that signs
// the installers, and the CA certificates (PEM files, comma-separated) that
// issue it. Where the installer's signature is checked by the system (Windows),
// the CA list is not used.
inline constexpr QLatin1StringView UpdatePublisher{"update/publisher"};
inline constexpr QLatin1StringView UpdatePublisherCa{"update/publisher_ca_certificates"};
// The largest installer downloaded, in MiB: a larger announced size is refused
// before a byte is written, a longer body when it gets there.
inline constexpr QLatin1StringView UpdateMaxInstallerMib{"update/max_installer_mib"};
// Font family of the printed receipt; empty means SimSun when installed,
// otherwise an installed Chinese font.
inline constexpr QLatin1StringView ReceiptFont{"receipt/font"};
// Folder the print dialog proposes for a receipt printed to a PDF file; empty
// means the system's printer is proposed.
inline constexpr QLatin1StringView ReceiptPdfDir{"receipt/pdf_dir"};
// The web engine plugin file; empty means: beside the program, then the installed plugin folder.
inline constexpr QLatin1StringView WebPlugin{"paths/web_plugin"};
} // namespace ConfigKey
