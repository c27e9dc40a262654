/*
 * Sends a file unfiltered to a printer through CUPS and reports the outcome as a ResultadoSpool.
 * EnviarArquivo finds the destination, connects, creates a job, streams the file as its single
 * document and closes it. Each failure returns at once through falha, tagged with the stage it
 * reached, and the unique_ptr deleters release the CUPS handles on every path.
 */
#include "Spooler.h"

#include <QFile>
#include <QFileInfo>

#include <cups/cups.h>
#include <cerrno>
#include <memory>

namespace spooler {

namespace {

// Every failure carries a non-zero code, also when the library left none.
int codigoCups()
{
    // CUPS keeps only the last error, so this and textoCups must be read before another CUPS call
    // replaces it.
    const int c = static_cast<int>(cupsLastError());
    return c != 0 ? c : static_cast<int>(IPP_STATUS_ERROR_INTERNAL);
}

QString textoCups()
{
    return QString::fromUtf8(cupsLastErrorString());
}

// A zero `codigo` becomes 1, so a failure can't be mistaken for success by its code.
ResultadoSpool falha(ResultadoSpool::Etapa etapa, int codigo, const QString &detalhe)
{
    ResultadoSpool r;
    r.etapa = etapa;
    r.codigo = codigo != 0 ? codigo : 1;
    r.detalhe = detalhe;
    return r;
}

struct LiberaDestino
{
    void operator()(cups_dest_t *d) const { cupsFreeDests(1, d); }
};
struct LiberaInfo
{
    void operator()(cups_dinfo_t *i) const { cupsFreeDestInfo(i); }
};
struct FechaHttp
{
    void operator()(http_t *h) const { httpClose(h); }
};

// A name containing "://" is taken as a printer URI; a blank one becomes a null name, which asks
// CUPS for the default printer. The caller owns the result and must free it with cupsFreeDests.
cups_dest_t *buscarDestino(const QString &destino)
{
    const QByteArray nome = destino.trimmed().toUtf8();
    if (nome.contains("://"))
        return cupsGetDestWithURI(nullptr, nome.constData());
    return cupsGetNamedDest(CUPS_HTTP_DEFAULT, nome.isEmpty() ? nullptr : nome.constData(), nullptr);
}

} // namespace

ResultadoSpool EnviarArquivo(const QString &arquivo, const QString &destino,
                             const QString &nomeTrabalho)
{
    // Find the printer and open a connection to it.
    std::unique_ptr<cups_dest_t, LiberaDestino> dest(buscarDestino(destino));
    if (!dest)
        return falha(ResultadoSpool::Abrir, codigoCups(), textoCups());
    // A printer given by its URI is reached directly; a named one through its scheduler.
    const unsigned modo = destino.contains(QLatin1String("://")) ? CUPS_DEST_FLAGS_DEVICE : CUPS_DEST_FLAGS_NONE;
    // Waits at most 10000 ms for the connection. `http` is declared after `dest` and before
    // `info`, so destruction runs in reverse: info, connection, destination.
    std::unique_ptr<http_t, FechaHttp> http(
        cupsConnectDest(dest.get(), modo, 10000, nullptr, nullptr, 0, nullptr, nullptr));
    if (!http)
        return falha(ResultadoSpool::Abrir, codigoCups(), textoCups());
    std::unique_ptr<cups_dinfo_t, LiberaInfo> info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info)
        return falha(ResultadoSpool::Abrir, codigoCups(), textoCups());

    // Add the job.
    int idTrabalho = 0;
    const QByteArray titulo = nomeTrabalho.toUtf8();
    // From here on a job exists at the destination, so the failures up to the end of the transfer
    // must cancel it before returning.
    if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &idTrabalho, titulo.constData(), 0,
                          nullptr) != IPP_STATUS_OK)
        return falha(ResultadoSpool::Adicionar, codigoCups(), textoCups());

    // Transfer the file. A job that got no data is cancelled so nothing half-made prints.
    auto cancelar = [&] { cupsCancelDestJob(http.get(), dest.get(), idTrabalho); };
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
        // QFile gives no errno here, so the code is derived: ENOENT when the file is missing,
        // EACCES for any other reason it can't be opened.
        const int erro = QFileInfo::exists(arquivo) ? EACCES : ENOENT;
        const QString texto = f.errorString();
        cancelar();
        return falha(ResultadoSpool::Transferir, erro, texto);
    }
    // The raw format asks CUPS to pass the bytes on without filtering, and the 1 marks this
    // document as the job's last. HTTP_STATUS_CONTINUE means that the server is ready for the
    // data.
    if (cupsStartDestDocument(http.get(), dest.get(), info.get(), idTrabalho, titulo.constData(),
                              CUPS_FORMAT_RAW, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
        // Code and text are saved before cancelar, whose own CUPS call would overwrite them.
        const int codigo = codigoCups();
        const QString texto = textoCups();
        cancelar();
        return falha(ResultadoSpool::Transferir, codigo, texto);
    }
    // The file is never held whole in memory: 40000 bytes go out as 16384, 16384 and 7232.
    char buffer[16384];
    for (;;) {
        const qint64 n = f.read(buffer, sizeof buffer);
        if (n < 0) {
            const QString texto = f.errorString();
            // The open document is finished first, because the cancel request has to travel over
            // the same connection.
            cupsFinishDestDocument(http.get(), dest.get(), info.get());
            cancelar();
            return falha(ResultadoSpool::Transferir, EIO, texto);
        }
        if (n == 0)
            break;
        if (cupsWriteRequestData(http.get(), buffer, static_cast<size_t>(n)) != HTTP_STATUS_CONTINUE) {
            const int codigo = codigoCups();
            const QString texto = textoCups();
            cupsFinishDestDocument(http.get(), dest.get(), info.get());
            cancelar();
            return falha(ResultadoSpool::Transferir, codigo, texto);
        }
    }

    // Closing the (last) document releases the job to the printer.
    if (cupsFinishDestDocument(http.get(), dest.get(), info.get()) != IPP_STATUS_OK)
        return falha(ResultadoSpool::Escalonar, codigoCups(), textoCups());

    ResultadoSpool r;
    r.idTrabalho = idTrabalho;
    return r;
}

} // namespace spooler
