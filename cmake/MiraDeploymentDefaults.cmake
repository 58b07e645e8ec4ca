# Compiled-in defaults of the deployment settings. A deployment file (mira2.conf,
# given with --config FILE or MIRA2_CONFIG) overrides any of them at run time.

set(MIRA2_API_HOST "api.zerevuz.com" CACHE STRING "Sealed-API host")
set(MIRA2_OPEN_API_HOST "openapi.zerevuz.com" CACHE STRING "Open-API host")
set(MIRA2_IMAGE_HOST "img.zerevuz.com" CACHE STRING "Host of signature images")
set(MIRA2_APPLOG_HOST "applog.zerevuz.com" CACHE STRING "Application-log host")
set(MIRA2_COOKIE_HOST "www.zerevuz.com" CACHE STRING "Host the session cookie is registered for")
set(MIRA2_SERVER_RSA_PUBLIC_KEY
    "BBA8F1B5A057DC104BFD33C80C89922D87549D5261C059BC4ED91CF6FAE6EC7D30649BB4FC60E767AB694A3E3475818F1507747A03CE3A1EA6215EC00A875C444A08F225B8E0FED910941623139E21CA8E5FF3364D3C807CDCC3E6E0F84EF7D8235DB14E508272C407A20393B5C7B7FD691A61732DFD4AAB11A51C40C96A9397"
    CACHE STRING "Payment server RSA-1024 public modulus (hex, exponent 65537)")
set(MIRA2_REPORT_SALT "Zv#2015applog" CACHE STRING "13-character salt of the application-log signature")
set(MIRA2_LOCAL_CIPHER_KEY "5A3C9E17D24B8F61" CACHE STRING "64-bit key of the settings-file cipher (hex)")
set(MIRA2_OS_NAME "linuxQt" CACHE STRING "Platform name sent to the server as \"os\"")
set(MIRA2_READER_NAME "Zerevuz Zerevuz MIRA2 0" CACHE STRING "PC/SC reader name (matched as a prefix)")
set(MIRA2_READER_DEFAULT_MAC_KEY "3132333435363738" CACHE STRING "Reader default MAC key (8 bytes hex)")
set(MIRA2_READER_FIRMWARE_MAC "4D495241" CACHE STRING "MAC of reader firmware chunks (4 bytes hex)")
set(MIRA2_SERVICE_NUMBER "400-820-6655" CACHE STRING "Customer service phone number")
set(MIRA2_WEB_HOME "https://www.zerevuz.com" CACHE STRING "Maker's web site")
set(MIRA2_WEB_FORUM "https://bbs.zerevuz.com" CACHE STRING "Forum address")
set(MIRA2_WEB_REGISTER "https://www.zerevuz.com/signup?from=pc" CACHE STRING "Merchant registration page")
set(MIRA2_WEB_RESET_PASSWORD "https://www.zerevuz.com/resetpwd?from=pc" CACHE STRING "Password reset page")
set(MIRA2_WEB_QQ "https://wpa.qq.com/msgrd?v=3&uin=4008206655&site=qq&menu=yes" CACHE STRING "QQ support chat address")
set(MIRA2_UPDATE_MAX_INSTALLER_MIB "512" CACHE STRING
    "Largest program installer the update dialog downloads, in MiB")
set(MIRA2_UPDATE_PUBLISHER "Zerevuz Technology Co., Ltd." CACHE STRING
    "Common name of the certificate that signs the program's installers")
