// Log.h - short forms of the logging calls for the driver's own code. Each passes the module
// name of the calling layer, this source file's name and line.
#pragma once

#include "logging/ruzivuz.h"

#if defined(__FILE_NAME__)
#define VIVURUV_SOURCE_FILE __FILE_NAME__
#else
#define VIVURUV_SOURCE_FILE __FILE__
#endif

#define LOG_CONFIGURE(module, path) LogConfigure((module), VIVURUV_SOURCE_FILE, __LINE__, (path))
#define LOG_ENTER(module, text) LogEnter((module), VIVURUV_SOURCE_FILE, __LINE__, (text))
#define LOG_PARAM(module, name, format, value) \
    LogParam((module), VIVURUV_SOURCE_FILE, __LINE__, (name), (format), (value))
#define LOG_VALUE(module, name, format, value) \
    LogValue((module), VIVURUV_SOURCE_FILE, __LINE__, (name), (format), (value))
#define LOG_INFO(module, text) LogInfo((module), VIVURUV_SOURCE_FILE, __LINE__, (text))
#define LOG_ERROR(module, code, message) \
    LogError((module), VIVURUV_SOURCE_FILE, __LINE__, static_cast<uint32_t>(code), (message))
#define LOG_FAILURE(module, message) \
    LogFailure((module), VIVURUV_SOURCE_FILE, __LINE__, "", (message))

// The three module names.
inline constexpr const char kModuleDriver[] = "VIVURUV.DLL";
inline constexpr const char kModuleBase[] = "REZIVUZUD";
inline constexpr const char kModuleMediaReader[] = "VUVOVAZIRUZOD.DLL";
