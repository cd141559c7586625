/*
 * Keeps a constant table of PSP function and entry-point names and hands out a read-only view of
 * it. Only names are stored, not their NIDs, so a caller that starts from a NID has to hash the
 * names to find a match. The table is grouped by area, and the counts in the group headings add up
 * to the array size: 7 + 238 + 37 and so on to the final 3 make 692. Adding or removing a name
 * therefore changes its heading's count, the array size and the number expected by the test. There
 * is no mutable state and no call order to respect.
 */
#include "loader/known_names.h"

#include <array>

namespace psp {
namespace {

// Every name the system registers as an HLE function, and the other well-known names of
// the libraries it knows, so that logs can name a NID that has no implementation.
// clang-format off
constexpr std::array<std::string_view, 692> kKnownNames = {
    // Entry points and information records that every module exports (7)
    "module_start", "module_stop", "module_reboot_before", "module_info",
    "module_start_thread_parameter", "module_stop_thread_parameter", "module_sdk_version",

    // Kernel: threads, wait objects, interrupts, timers, memory, modules, stdio, caches (238)
    "sceKernelCreateThread", "sceKernelStartThread", "sceKernelExitThread",
    "sceKernelExitDeleteThread", "sceKernelTerminateDeleteThread", "sceKernelDeleteThread",
    "sceKernelWaitThreadEnd", "sceKernelDelayThread", "sceKernelDelayThreadCB",
    "sceKernelGetSystemTimeWide", "sceKernelGetSystemTimeLow", "sceKernelLibcClock",
    "sceKernelLibcTime", "sceKernelLibcGettimeofday", "sceKernelPrintf", "sceKernelStdin",
    "sceKernelStdout", "sceKernelStderr", "sceKernelCheckCallback",
    "sceKernelSetCompiledSdkVersion", "sceKernelSetCompilerVersion", "sceKernelDcacheWritebackAll",
    "sceKernelDcacheWritebackRange", "sceKernelPowerTick", "sceKernelRegisterExitCallback",
    "sceKernelCreateSema", "sceKernelDeleteSema", "sceKernelSignalSema", "sceKernelWaitSema",
    "sceKernelWaitSemaCB", "sceKernelReferSemaStatus", "sceKernelCreateEventFlag",
    "sceKernelDeleteEventFlag", "sceKernelSetEventFlag", "sceKernelClearEventFlag",
    "sceKernelWaitEventFlag", "sceKernelReferEventFlagStatus", "sceKernelCreateMbx",
    "sceKernelDeleteMbx", "sceKernelSendMbx", "sceKernelPollMbx", "sceKernelCreateFpl",
    "sceKernelDeleteFpl", "sceKernelAllocateFpl", "sceKernelFreeFpl", "sceKernelCreateCallback",
    "sceKernelDeleteCallback", "sceKernelCpuSuspendIntr", "sceKernelCpuResumeIntr",
    "sceKernelRegisterSubIntrHandler", "sceKernelReleaseSubIntrHandler", "sceKernelEnableSubIntr",
    "sceKernelAllocPartitionMemory", "sceKernelFreePartitionMemory", "sceKernelGetBlockHeadAddr",
    "sceKernelLoadModule", "sceKernelStartModule", "sceKernelStopModule", "sceKernelUnloadModule",
    "sceKernelGetModuleId", "sceKernelGetModuleIdByAddress", "sceKernelExitGame",
    "sceKernelLoadExec", "_sceKernelExitThread", "sceKernelTerminateThread",
    "sceKernelSuspendThread", "sceKernelResumeThread", "sceKernelSuspendDispatchThread",
    "sceKernelResumeDispatchThread", "sceKernelChangeThreadPriority",
    "sceKernelChangeCurrentThreadAttr", "sceKernelRotateThreadReadyQueue",
    "sceKernelReleaseWaitThread", "sceKernelGetThreadId", "sceKernelGetThreadCurrentPriority",
    "sceKernelGetThreadExitStatus", "sceKernelCheckThreadStack", "sceKernelGetThreadStackFreeSize",
    "sceKernelReferThreadStatus", "sceKernelReferThreadRunStatus", "sceKernelSleepThread",
    "sceKernelSleepThreadCB", "sceKernelWakeupThread", "sceKernelCancelWakeupThread",
    "sceKernelWaitThreadEndCB", "sceKernelDelaySysClockThread", "sceKernelDelaySysClockThreadCB",
    "sceKernelExtendThreadStack", "sceKernelPollSema", "sceKernelCancelSema",
    "sceKernelWaitEventFlagCB", "sceKernelPollEventFlag", "sceKernelCancelEventFlag",
    "sceKernelReceiveMbx", "sceKernelReceiveMbxCB", "sceKernelCancelReceiveMbx",
    "sceKernelReferMbxStatus", "sceKernelCreateMsgPipe", "sceKernelDeleteMsgPipe",
    "sceKernelSendMsgPipe", "sceKernelSendMsgPipeCB", "sceKernelTrySendMsgPipe",
    "sceKernelReceiveMsgPipe", "sceKernelReceiveMsgPipeCB", "sceKernelTryReceiveMsgPipe",
    "sceKernelCancelMsgPipe", "sceKernelReferMsgPipeStatus", "sceKernelCreateVpl",
    "sceKernelDeleteVpl", "sceKernelAllocateVpl", "sceKernelAllocateVplCB",
    "sceKernelTryAllocateVpl", "sceKernelFreeVpl", "sceKernelCancelVpl", "sceKernelReferVplStatus",
    "sceKernelAllocateFplCB", "sceKernelTryAllocateFpl", "sceKernelCancelFpl",
    "sceKernelReferFplStatus", "sceKernelCreateMutex", "sceKernelDeleteMutex", "sceKernelLockMutex",
    "sceKernelLockMutexCB", "sceKernelTryLockMutex", "sceKernelUnlockMutex", "sceKernelCancelMutex",
    "sceKernelReferMutexStatus", "sceKernelCreateLwMutex", "sceKernelDeleteLwMutex",
    "sceKernelReferLwMutexStatusByID", "sceKernelNotifyCallback", "sceKernelCancelCallback",
    "sceKernelGetCallbackCount", "sceKernelReferCallbackStatus", "_sceKernelReturnFromCallback",
    "_sceKernelReturnFromTimerHandler", "sceKernelGetSystemTime", "sceKernelUSec2SysClock",
    "sceKernelUSec2SysClockWide", "sceKernelSysClock2USec", "sceKernelSysClock2USecWide",
    "sceKernelSetAlarm", "sceKernelSetSysClockAlarm", "sceKernelCancelAlarm",
    "sceKernelReferAlarmStatus", "sceKernelCreateVTimer", "sceKernelDeleteVTimer",
    "sceKernelGetVTimerBase", "sceKernelGetVTimerBaseWide", "sceKernelGetVTimerTime",
    "sceKernelGetVTimerTimeWide", "sceKernelSetVTimerTime", "sceKernelSetVTimerTimeWide",
    "sceKernelStartVTimer", "sceKernelStopVTimer", "sceKernelSetVTimerHandler",
    "sceKernelSetVTimerHandlerWide", "sceKernelCancelVTimerHandler", "sceKernelReferVTimerStatus",
    "sceKernelRegisterThreadEventHandler", "sceKernelReleaseThreadEventHandler",
    "sceKernelReferThreadEventHandlerStatus", "sceKernelReferThreadProfiler",
    "sceKernelReferGlobalProfiler", "sceKernelGetThreadmanIdList", "sceKernelGetThreadmanIdType",
    "sceKernelReferSystemStatus", "sceKernelCpuResumeIntrWithSync", "sceKernelIsCpuIntrSuspended",
    "sceKernelIsCpuIntrEnable", "sceKernelLockLwMutex", "sceKernelLockLwMutexCB",
    "sceKernelTryLockLwMutex", "sceKernelUnlockLwMutex", "sceKernelReferLwMutexStatus",
    "sceKernelGetLwMutexStatus", "sceKernelDisableSubIntr", "sceKernelSuspendSubIntr",
    "sceKernelResumeSubIntr", "sceKernelIsSubInterruptOccurred", "QueryIntrHandlerInfo",
    "sceKernelRegisterUserSpaceIntrStack", "sceKernelStdioRead", "sceKernelStdioWrite",
    "sceKernelStdioLseek", "sceKernelStdioOpen", "sceKernelStdioClose", "sceKernelStdioSendChar",
    "sceKernelRegisterStdoutPipe", "sceKernelRegisterStderrPipe", "sceKernelExitGameWithStatus",
    "sceKernelLoadModuleByID", "sceKernelLoadModuleMs", "sceKernelLoadModuleBufferUsbWlan",
    "sceKernelSelfStopUnloadModule", "sceKernelStopUnloadSelfModule",
    "sceKernelStopUnloadSelfModuleWithStatus", "sceKernelGetModuleIdList",
    "sceKernelQueryModuleInfo", "sceKernelGetModuleGPByAddress", "sceKernelTotalFreeMemSize",
    "sceKernelMaxFreeMemSize", "sceKernelDevkitVersion", "sceKernelSetCompiledSdkVersion370",
    "sceKernelSetCompiledSdkVersion380_390", "sceKernelSetCompiledSdkVersion395",
    "sceKernelSetCompiledSdkVersion500_505", "sceKernelSetCompiledSdkVersion600_602",
    "sceKernelSetCompiledSdkVersion606", "sceKernelGetCompiledSdkVersion",
    "sceKernelQueryMemoryInfo", "sceKernelSetUsersystemLibWork", "sceKernelPowerLock",
    "sceKernelPowerUnlock", "sceKernelVolatileMemLock", "sceKernelVolatileMemTryLock",
    "sceKernelVolatileMemUnlock", "sceKernelUtilsMd5Digest", "sceKernelUtilsMd5BlockInit",
    "sceKernelUtilsMd5BlockUpdate", "sceKernelUtilsMd5BlockResult", "sceKernelUtilsSha1Digest",
    "sceKernelUtilsSha1BlockInit", "sceKernelUtilsSha1BlockUpdate", "sceKernelUtilsSha1BlockResult",
    "sceKernelUtilsMt19937Init", "sceKernelUtilsMt19937UInt", "sceKernelDcacheInvalidateAll",
    "sceKernelDcacheWritebackInvalidateRange", "sceKernelDcacheInvalidateRange",
    "sceKernelDcacheWritebackInvalidateAll", "sceKernelIcacheInvalidateAll",
    "sceKernelIcacheInvalidateRange", "sceKernelDcacheProbe", "sceKernelDcacheReadTag",
    "sceKernelIcacheProbe", "sceKernelGetGPI", "sceKernelSetGPO",

    // File input and output (37)
    "sceIoOpen", "sceIoOpenAsync", "sceIoClose", "sceIoDclose", "sceIoCloseAsync", "sceIoRead",
    "sceIoReadAsync", "sceIoWrite", "sceIoLseek", "sceIoLseekAsync", "sceIoPollAsync",
    "sceIoWaitAsync", "sceIoWaitAsyncCB", "sceIoDopen", "sceIoDread", "sceIoMkdir", "sceIoRename",
    "sceIoDevctl", "sceIoChstat", "sceIoWriteAsync", "sceIoLseek32", "sceIoLseek32Async",
    "sceIoRemove", "sceIoRmdir", "sceIoChdir", "sceIoIoctl", "sceIoIoctlAsync", "sceIoGetstat",
    "sceIoGetAsyncStat", "sceIoCancel", "sceIoGetDevType", "sceIoChangeAsyncPriority",
    "sceIoSetAsyncCallback", "sceIoSync", "sceIoAssign", "sceIoUnassign", "sceIoGetFdList",

    // UMD drive (14)
    "sceUmdGetDriveStat", "sceUmdCheckMedium", "sceUmdActivate", "sceUmdDeactivate",
    "sceUmdWaitDriveStat", "sceUmdWaitDriveStatWithTimer", "sceUmdWaitDriveStatCB",
    "sceUmdCancelWaitDriveStat", "sceUmdGetErrorStat", "sceUmdRegisterUMDCallBack",
    "sceUmdUnRegisterUMDCallBack", "sceUmdReplacePermit", "sceUmdReplaceProhibit",
    "sceUmdGetDiscInfo",

    // Display and vertical blank (20)
    "sceDisplaySetMode", "sceDisplaySetFrameBuf", "sceDisplayWaitVblankStart",
    "sceDisplayWaitVblankStartCB", "sceDisplayWaitVblank", "sceDisplayWaitVblankCB",
    "sceDisplayGetVcount", "sceDisplayGetFramePerSec", "sceDisplayGetMode", "sceDisplayGetFrameBuf",
    "sceDisplayGetCurrentHcount", "sceDisplayGetAccumulatedHcount",
    "sceDisplayAdjustAccumulatedHcount", "sceDisplayIsVblank", "sceDisplayIsVsync",
    "sceDisplayIsForeground", "sceDisplaySetHoldMode", "sceDisplaySetResumeMode",
    "sceDisplayGetResumeMode", "sceDisplayGetBrightness",

    // DMA copies (2)
    "sceDmacMemcpy", "sceDmacTryMemcpy",

    // Graphics engine (18)
    "sceGeEdramGetAddr", "sceGeEdramGetSize", "sceGeListEnQueue", "sceGeListEnQueueHead",
    "sceGeListUpdateStallAddr", "sceGeListSync", "sceGeDrawSync", "sceGeSetCallback",
    "sceGeUnsetCallback", "sceGeBreak", "sceGeContinue", "sceGeEdramSetAddrTranslation",
    "sceGeGetCmd", "sceGeGetMtx", "sceGeGetStack", "sceGeSaveContext", "sceGeRestoreContext",
    "sceGeListDeQueue",

    // Controller (14)
    "sceCtrlSetSamplingCycle", "sceCtrlSetSamplingMode", "sceCtrlPeekBufferPositive",
    "sceCtrlReadBufferPositive", "sceCtrlGetSamplingCycle", "sceCtrlGetSamplingMode",
    "sceCtrlPeekBufferNegative", "sceCtrlReadBufferNegative", "sceCtrlPeekLatch",
    "sceCtrlReadLatch", "sceCtrlSetIdleCancelThreshold", "sceCtrlGetIdleCancelThreshold",
    "sceCtrlClearRapidFire", "sceCtrlSetRapidFire",

    // Power and clocks (26)
    "scePowerRegisterCallback", "scePowerSetClockFrequency", "scePowerSetCpuClockFrequency",
    "scePowerSetBusClockFrequency", "scePowerGetCpuClockFrequency",
    "scePowerGetCpuClockFrequencyInt", "scePowerGetCpuClockFrequencyFloat",
    "scePowerGetBusClockFrequency", "scePowerGetBusClockFrequencyInt",
    "scePowerGetBusClockFrequencyFloat", "scePowerGetPllClockFrequencyInt",
    "scePowerUnregisterCallback", "scePowerIsBatteryExist", "scePowerIsPowerOnline",
    "scePowerIsBatteryCharging", "scePowerGetBatteryChargingStatus",
    "scePowerGetBatteryLifePercent", "scePowerGetBatteryLifeTime", "scePowerGetBatteryVolt",
    "scePowerGetBatteryTemp", "scePowerIsLowBattery", "scePowerLock", "scePowerUnlock",
    "scePowerTick", "scePowerIdleTimerEnable", "scePowerIdleTimerDisable",

    // System overlay settings (11)
    "sceImposeSetLanguageMode", "sceImposeGetParam", "sceImposeSetParam",
    "sceImposeGetLanguageMode", "sceImposeGetBatteryIconStatus", "sceImposeSetHomePopup",
    "sceImposeGetHomePopup", "sceImposeSetUMDPopup", "sceImposeGetUMDPopup",
    "sceImposeSetBacklightOffTime", "sceImposeGetBacklightOffTime",

    // Real-time clock (27)
    "sceRtcGetCurrentClockLocalTime", "sceRtcGetCurrentTick", "sceRtcGetTickResolution",
    "sceRtcGetCurrentClock", "sceRtcConvertUtcToLocalTime", "sceRtcConvertLocalTimeToUTC",
    "sceRtcIsLeapYear", "sceRtcGetDaysInMonth", "sceRtcGetDayOfWeek", "sceRtcSetTick",
    "sceRtcGetTick", "sceRtcGetTime_t", "sceRtcSetTime_t", "sceRtcGetDosTime", "sceRtcSetDosTime",
    "sceRtcGetWin32FileTime", "sceRtcSetWin32FileTime", "sceRtcTickAddSeconds",
    "sceRtcTickAddTicks", "sceRtcTickAddMinutes", "sceRtcTickAddHours", "sceRtcTickAddDays",
    "sceRtcCompareTick", "sceRtcCheckValid", "sceRtcFormatRFC3339", "sceRtcFormatRFC2822",
    "sceRtcParseDateTime",

    // Audio channels and input (29)
    "sceAudioChReserve", "sceAudioChRelease", "sceAudioOutput", "sceAudioOutputBlocking",
    "sceAudioOutputPanned", "sceAudioOutputPannedBlocking", "sceAudioSetChannelDataLen",
    "sceAudioChangeChannelConfig", "sceAudioChangeChannelVolume", "sceAudioGetChannelRestLen",
    "sceAudioGetChannelRestLength", "sceAudioOutput2Reserve", "sceAudioSRCChReserve",
    "sceAudioOutput2OutputBlocking", "sceAudioSRCOutputBlocking", "sceAudioOutput2Release",
    "sceAudioSRCChRelease", "sceAudioOneshotOutput", "sceAudioOutput2GetRestSample",
    "sceAudioOutput2ChangeLength", "sceAudioInputBlocking", "sceAudioInput",
    "sceAudioGetInputLength", "sceAudioWaitInputEnd", "sceAudioInputInit", "sceAudioInputInitEx",
    "sceAudioPollInputEnd", "sceAudioSetFrequency", "sceAudioSetVolumeOffset",

    // SAS voice synthesiser (32)
    "__sceSasInit", "__sceSasCore", "__sceSasCoreWithMix", "__sceSasSetVoice",
    "__sceSasSetVoicePCM", "__sceSasSetNoise", "__sceSasSetPitch", "__sceSasSetVolume",
    "__sceSasSetSL", "__sceSasSetADSR", "__sceSasSetADSRmode", "__sceSasSetSimpleADSR",
    "__sceSasSetKeyOn", "__sceSasSetKeyOff", "__sceSasSetPause", "__sceSasGetPauseFlag",
    "__sceSasGetEndFlag", "__sceSasGetEnvelopeHeight", "__sceSasGetAllEnvelopeHeights",
    "__sceSasSetGrain", "__sceSasGetGrain", "__sceSasSetOutputmode", "__sceSasGetOutputmode",
    "__sceSasRevType", "__sceSasRevParam", "__sceSasRevEVOL", "__sceSasRevVON",
    "__sceSasSetVoiceATRAC3", "__sceSasConcatenateATRAC3", "__sceSasUnsetATRAC3",
    "__sceSasSetTrianglarWave", "__sceSasSetSteepWave",

    // MPEG streams and AVC decoding (49)
    "sceMpegInit", "sceMpegFinish", "sceMpegRingbufferDestruct", "sceMpegUnRegistStream",
    "sceMpegFreeAvcEsBuf", "sceMpegQueryMemSize", "sceMpegRingbufferQueryMemSize",
    "sceMpegRingbufferConstruct", "sceMpegRingbufferAvailableSize", "sceMpegRingbufferPut",
    "sceMpegCreate", "sceMpegDelete", "sceMpegRegistStream", "sceMpegMallocAvcEsBuf",
    "sceMpegInitAu", "sceMpegQueryStreamOffset", "sceMpegQueryStreamSize",
    "sceMpegQueryAtracEsSize", "sceMpegGetAvcAu", "sceMpegGetAtracAu", "sceMpegAvcDecode",
    "sceMpegAvcDecodeStop", "sceMpegAvcDecodeFlush", "sceMpegAtracDecode", "sceMpegFlushAllStream",
    "sceMpegGetPcmAu", "sceMpegGetUserdataAu", "sceMpegAvcDecodeMode", "sceMpegAvcDecodeYCbCr",
    "sceMpegAvcDecodeStopYCbCr", "sceMpegAvcDecodeDetail", "sceMpegAvcDecodeDetail2",
    "sceMpegAvcQueryYCbCrSize", "sceMpegAvcInitYCbCr", "sceMpegAvcCsc", "sceMpegAvcCopyYCbCr",
    "sceMpegAvcConvertToYuv420", "sceMpegAvcResourceInit", "sceMpegAvcResourceFinish",
    "sceMpegAvcResourceGetAvcEsBuf", "sceMpegAvcResourceGetAvcDecTopAddr", "sceMpegFlushStream",
    "sceMpegChangeGetAuMode", "sceMpegChangeGetAvcAuMode", "sceMpegGetAvcEsAu",
    "sceMpegGetAvcNalAu", "sceMpegQueryPcmEsSize", "sceMpegQueryUserdataEsSize",
    "sceMpegNextAvcRpAu",

    // PSMF movie files (23)
    "scePsmfSetPsmf", "scePsmfGetVideoInfo", "scePsmfGetNumberOfStreams",
    "scePsmfGetNumberOfSpecificStreams", "scePsmfSpecifyStreamWithStreamType",
    "scePsmfSpecifyStreamWithStreamTypeNumber", "scePsmfSpecifyStream",
    "scePsmfGetCurrentStreamType", "scePsmfGetCurrentStreamNumber", "scePsmfGetStreamSize",
    "scePsmfGetHeaderSize", "scePsmfGetPsmfVersion", "scePsmfVerifyPsmf", "scePsmfGetAudioInfo",
    "scePsmfGetPresentationStartTime", "scePsmfGetPresentationEndTime", "scePsmfGetEPWithId",
    "scePsmfGetEPWithTimestamp", "scePsmfGetEPidWithTimestamp", "scePsmfGetNumberOfEPentries",
    "scePsmfQueryStreamOffset", "scePsmfQueryStreamSize", "scePsmfCheckEPMap",

    // Utility dialogs, save data, system parameters and module loading (47)
    "sceUtilityGetSystemParamInt", "sceUtilityGetSystemParamString", "sceUtilityLoadNetModule",
    "sceUtilityLoadAvModule", "sceUtilityUnloadNetModule", "sceUtilityUnloadAvModule",
    "sceUtilitySavedataInitStart", "sceUtilitySavedataGetStatus", "sceUtilitySavedataUpdate",
    "sceUtilitySavedataShutdownStart", "sceUtilityMsgDialogInitStart",
    "sceUtilityMsgDialogGetStatus", "sceUtilityMsgDialogUpdate", "sceUtilityMsgDialogShutdownStart",
    "sceUtilityOskInitStart", "sceUtilityOskGetStatus", "sceUtilityOskUpdate",
    "sceUtilityOskShutdownStart", "sceUtilityNetconfInitStart", "sceUtilityNetconfGetStatus",
    "sceUtilityNetconfUpdate", "sceUtilityNetconfShutdownStart", "sceUtilityGameSharingInitStart",
    "sceUtilityGameSharingGetStatus", "sceUtilityGameSharingUpdate",
    "sceUtilityGameSharingShutdownStart", "sceUtilityMsgDialogAbort",
    "sceUtilityHtmlViewerInitStart", "sceUtilityHtmlViewerShutdownStart",
    "sceUtilityHtmlViewerUpdate", "sceUtilityHtmlViewerGetStatus", "sceUtilityScreenshotInitStart",
    "sceUtilityScreenshotShutdownStart", "sceUtilityScreenshotUpdate",
    "sceUtilityScreenshotGetStatus", "sceUtilityGamedataInstallInitStart",
    "sceUtilityGamedataInstallShutdownStart", "sceUtilityGamedataInstallUpdate",
    "sceUtilityGamedataInstallGetStatus", "sceUtilitySetSystemParamInt",
    "sceUtilitySetSystemParamString", "sceUtilityCheckNetParam", "sceUtilityGetNetParam",
    "sceUtilityLoadModule", "sceUtilityUnloadModule", "sceUtilityLoadUsbModule",
    "sceUtilityUnloadUsbModule",

    // Fonts (24)
    "sceFontNewLib", "sceFontDoneLib", "sceFontFindOptimumFont", "sceFontFindFont",
    "sceFontGetNumFontList", "sceFontOpen", "sceFontClose", "sceFontGetFontInfo",
    "sceFontGetCharInfo", "sceFontGetCharGlyphImage", "sceFontGetCharGlyphImage_Clip",
    "sceFontSetAltCharacterCode", "sceFontFlush", "sceFontOpenUserMemory", "sceFontOpenUserFile",
    "sceFontGetFontList", "sceFontGetFontInfoByIndexNumber", "sceFontGetCharImageRect",
    "sceFontSetResolution", "sceFontPixelToPointH", "sceFontPixelToPointV", "sceFontPointToPixelH",
    "sceFontPointToPixelV", "sceFontCalcMemorySize",

    // Network, ad-hoc and matching (71)
    "sceNetGetLocalEtherAddr", "sceNetEtherNtostr", "sceNetAdhocctlAddHandler",
    "sceNetAdhocMatchingCreate", "sceNetAdhocctlGetState", "sceNetAdhocGetPdpStat",
    "sceNetAdhocctlGetScanInfo", "sceNetAdhocctlGetPeerList", "sceNetAdhocMatchingGetMembers",
    "sceNetAdhocPdpCreate", "sceNetAdhocPdpSend", "sceNetAdhocPdpRecv", "sceNetAdhocctlScan",
    "sceNetAdhocctlGetNameByAddr", "sceNetAdhocctlGetParameter", "sceNetInit", "sceNetTerm",
    "sceNetAdhocInit", "sceNetAdhocTerm", "sceNetAdhocGameModeCreateMaster",
    "sceNetAdhocGameModeCreateReplica", "sceNetAdhocGameModeUpdateMaster",
    "sceNetAdhocGameModeUpdateReplica", "sceNetAdhocGameModeDeleteMaster",
    "sceNetAdhocGameModeDeleteReplica", "sceNetAdhocctlInit", "sceNetAdhocctlTerm",
    "sceNetAdhocctlDelHandler", "sceNetAdhocctlDisconnect", "sceNetAdhocctlCreateEnterGameMode",
    "sceNetAdhocctlJoinEnterGameMode", "sceNetAdhocctlExitGameMode", "sceNetAdhocPdpDelete",
    "sceNetAdhocMatchingInit", "sceNetAdhocMatchingTerm", "sceNetAdhocMatchingDelete",
    "sceNetAdhocMatchingStart", "sceNetAdhocMatchingStop", "sceNetAdhocMatchingSetHelloOpt",
    "sceNetAdhocMatchingSelectTarget", "sceNetAdhocMatchingCancelTargetWithOpt",
    "sceNetFreeThreadinfo", "sceNetThreadAbort", "sceNetEtherStrton", "sceNetGetMallocStat",
    "sceNetAdhocPtpOpen", "sceNetAdhocPtpConnect", "sceNetAdhocPtpListen", "sceNetAdhocPtpAccept",
    "sceNetAdhocPtpSend", "sceNetAdhocPtpRecv", "sceNetAdhocPtpFlush", "sceNetAdhocPtpClose",
    "sceNetAdhocGetPtpStat", "sceNetAdhocSetSocketAlert", "sceNetAdhocGetSocketAlert",
    "sceNetAdhocPollSocket", "sceNetAdhocctlConnect", "sceNetAdhocctlCreate", "sceNetAdhocctlJoin",
    "sceNetAdhocctlGetAdhocId", "sceNetAdhocctlGetPeerInfo", "sceNetAdhocctlGetAddrByName",
    "sceNetAdhocctlCreateEnterGameModeMin", "sceNetAdhocctlGetGameModeInfo",
    "sceNetAdhocMatchingCancelTarget", "sceNetAdhocMatchingSendData",
    "sceNetAdhocMatchingAbortSendData", "sceNetAdhocMatchingGetHelloOpt",
    "sceNetAdhocMatchingGetPoolMaxAlloc", "sceNetAdhocMatchingGetPoolStat",

    // Wireless LAN (3)
    "sceWlanGetEtherAddr", "sceWlanGetSwitchState", "sceWlanDevIsPowerOn",
};
// clang-format on
// A short initialiser list would leave empty names at the end.
static_assert(!kKnownNames.back().empty());

}  // namespace

// The view stays valid for the whole run, because the array has static storage and its elements
// point at string literals; callers may keep the span or single names without copying them. As the
// array is constexpr, it is ready before any dynamic initialisation, so other static objects may
// call this while they are being constructed. The order is part of the contract, since an earlier
// name wins when NIDs collide: new names belong after existing ones if a known result must not
// change.
std::span<const std::string_view> known_names() {
    // The std::array converts to a span of its 692 elements, so the declared size, not the number
    // of names written, sets the length. Too many names fail to compile, and too few leave empty
    // ones at the end, which the static_assert catches. It also catches a lost comma:
    // "sceDmacMemcpy" "sceDmacTryMemcpy" would join into one literal, leave 691 initialisers and
    // make the last element empty. A misspelt or repeated name passes the compiler; the tests
    // reject repeats, but a misspelling just yields a different NID.
    return kKnownNames;
}

}  // namespace psp
