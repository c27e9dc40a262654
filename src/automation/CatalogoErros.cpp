#include "CatalogoErros.h"

QString MensagemErro(const QString &codigo)
{
    for (const ErroCatalogo &e : CATALOGO_ERROS) {
        if (codigo == QLatin1String(e.codigo))
            return QString::fromUtf8(e.mensagem);
    }
    return {};
}

QString MensagemErro(int numero)
{
    return MensagemErro(QStringLiteral("ERROR_%1").arg(numero, 4, 10, QLatin1Char('0')));
}
