/*
 * Loads the client library at run time and exposes its C operations as typed function pointers.
 * Call carregar first and use the pointers once it has returned true, since they start out null.
 * The two static helpers build the values that the write operation takes.
 */
#pragma once
// libWTClient.so loaded the way the station loads it: by file name from the program's folder,
// every operation resolved by its plain name.

#include "WTClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cstring>

struct BibliotecaWT
{
    QLibrary lib;
    WT_ConnectOPC ConnectOPC = nullptr;
    WT_AddOPCGroup AddOPCGroup = nullptr;
    WT_NumberOfOPCItems NumberOfOPCItems = nullptr;
    WT_GetOPCItemName GetOPCItemName = nullptr;
    WT_AddOPCItem AddOPCItem = nullptr;
    WT_ReadOPCItem ReadOPCItem = nullptr;
    WT_ConvertFileTimeToVBDate ConvertFileTimeToVBDate = nullptr;
    WT_WriteOPCItem WriteOPCItem = nullptr;
    WT_RemoveOPCItem RemoveOPCItem = nullptr;
    WT_RemoveOPCGroup RemoveOPCGroup = nullptr;
    WT_DisconnectOPC DisconnectOPC = nullptr;

    // True when the file loaded and all eleven operations resolved.
    bool carregar()
    {
        // Needs an existing QCoreApplication, which supplies the program's folder. The full path
        // keeps the loader from searching elsewhere.
        lib.setFileName(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libWTClient.so")));
        if (!lib.load())
            return false;
        // resolve returns an untyped address, so nothing checks the signature: each type in
        // WTClient.h must match what the library exports.
        ConnectOPC = reinterpret_cast<WT_ConnectOPC>(lib.resolve("ConnectOPC"));
        AddOPCGroup = reinterpret_cast<WT_AddOPCGroup>(lib.resolve("AddOPCGroup"));
        NumberOfOPCItems = reinterpret_cast<WT_NumberOfOPCItems>(lib.resolve("NumberOfOPCItems"));
        GetOPCItemName = reinterpret_cast<WT_GetOPCItemName>(lib.resolve("GetOPCItemName"));
        AddOPCItem = reinterpret_cast<WT_AddOPCItem>(lib.resolve("AddOPCItem"));
        ReadOPCItem = reinterpret_cast<WT_ReadOPCItem>(lib.resolve("ReadOPCItem"));
        ConvertFileTimeToVBDate = reinterpret_cast<WT_ConvertFileTimeToVBDate>(lib.resolve("ConvertFileTimeToVBDate"));
        WriteOPCItem = reinterpret_cast<WT_WriteOPCItem>(lib.resolve("WriteOPCItem"));
        RemoveOPCItem = reinterpret_cast<WT_RemoveOPCItem>(lib.resolve("RemoveOPCItem"));
        RemoveOPCGroup = reinterpret_cast<WT_RemoveOPCGroup>(lib.resolve("RemoveOPCGroup"));
        DisconnectOPC = reinterpret_cast<WT_DisconnectOPC>(lib.resolve("DisconnectOPC"));
        // One missing symbol is enough for false, even though the other pointers are then already
        // set.
        return ConnectOPC && AddOPCGroup && NumberOfOPCItems && GetOPCItemName && AddOPCItem &&
               ReadOPCItem && ConvertFileTimeToVBDate && WriteOPCItem && RemoveOPCItem &&
               RemoveOPCGroup && DisconnectOPC;
    }

    static WTValor texto(const char *t)
    {
        // Zero-filling matters: strncpy copies at most WT_TAMANHO_TEXTO - 1 characters, and the
        // last byte stays NUL even when a long text is cut.
        WTValor v{};
        v.tipo = WT_TEXTO;
        std::strncpy(v.texto, t, WT_TAMANHO_TEXTO - 1);
        return v;
    }
    static WTValor inteiro(int32_t i)
    {
        WTValor v{};
        v.tipo = WT_INTEIRO;
        v.inteiro = i;
        return v;
    }
};
