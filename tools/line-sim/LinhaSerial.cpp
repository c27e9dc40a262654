/*
 * Plays a list of boxes through the simulated scale and barcode reader on one worker thread.
 * executar() copies the boxes and timings once when it starts, so changes made during a run count
 * from the next iniciar(); the log function is instead looked up at each message. The pauses
 * between steps go through aguardar(), which parar() cuts short. The scale and the reader are held
 * by reference and must outlive this object.
 */
#include "LinhaSerial.h"

#include <chrono>

bool CaixaDaLeitura(const QString &leitura, CaixaSerial &caixa)
{
    constexpr int TAMANHO_CODIGO = 25;
    const QString t = leitura.trimmed();
    // The shortest accepted form is 25 code characters, one digit and "g". With "12345g" after the
    // code the size is 31, the middle 5 characters give 12345 and kg becomes 12.345.
    if (t.size() < TAMANHO_CODIGO + 2 || !t.endsWith(QLatin1Char('g')))
        return false;
    bool ok = false;
    const qlonglong gramas = t.mid(TAMANHO_CODIGO, t.size() - TAMANHO_CODIGO - 1).toLongLong(&ok);
    if (!ok || gramas < 0)
        return false;
    // Assigned only after all checks, so a rejected reading leaves `caixa` untouched.
    caixa.codigo = t.left(TAMANHO_CODIGO);
    caixa.kg = double(gramas) / 1000.0;
    return true;
}

LinhaSerial::LinhaSerial(BalancaSimulada &balanca, LeitorSimulado &leitor)
    : m_balanca(balanca), m_leitor(leitor)
{
}

LinhaSerial::~LinhaSerial()
{
    parar();
}

void LinhaSerial::setCaixas(const QList<CaixaSerial> &caixas, bool repetir)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_caixas = caixas;
    m_repetir = repetir;
}

void LinhaSerial::setTempos(int leituraMs, int permanenciaMs, int intervaloMs)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_leituraMs = std::max(0, leituraMs);
    m_permanenciaMs = std::max(0, permanenciaMs);
    m_intervaloMs = std::max(0, intervaloMs);
}

void LinhaSerial::setGeradorIntervalo(std::function<int()> gerador)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_geradorIntervalo = std::move(gerador);
}

void LinhaSerial::setRegistro(std::function<void(const QString &)> registro)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_registro = std::move(registro);
}

void LinhaSerial::iniciar()
{
    // Assigning to a std::thread that is still joinable ends the program, so the earlier run is
    // joined first. Only then can m_parar be cleared without that run missing its stop.
    parar();
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_parar = false;
    }
    m_thread = std::thread([this] { executar(); });
}

void LinhaSerial::parar()
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_parar = true;
    }
    m_cv.notify_all();
    // A run that ended by itself is still joinable and is joined here too. Not to be called from
    // the log or gap functions, which run on this very thread.
    if (m_thread.joinable())
        m_thread.join();
}

int LinhaSerial::caixasLidas() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_lidas;
}

bool LinhaSerial::aguardar(int ms)
{
    std::unique_lock<std::mutex> l(m_mutex);
    // wait_for returns the predicate's value, true when stopped, hence the negation. A wait of 0
    // ms still reports a pending stop.
    return !m_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_parar; });
}

void LinhaSerial::log(const QString &linha)
{
    std::function<void(const QString &)> r;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // Copied so that the function runs without the lock and may itself call caixasLidas() or
        // the setters.
        r = m_registro;
    }
    if (r)
        r(linha);
}

void LinhaSerial::setAguardarEstacao(bool aguardar)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_aguardarEstacao = aguardar;
}

void LinhaSerial::executar()
{
    QList<CaixaSerial> caixas;
    bool repetir = false;
    bool aguardarEstacao = false;
    int leituraMs = 0, permanenciaMs = 0, intervaloMs = 0;
    std::function<int()> gerador;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        caixas = m_caixas;
        aguardarEstacao = m_aguardarEstacao;
        repetir = m_repetir;
        leituraMs = m_leituraMs;
        permanenciaMs = m_permanenciaMs;
        intervaloMs = m_intervaloMs;
        gerador = m_geradorIntervalo;
    }
    if (caixas.isEmpty())
        return;
    if (aguardarEstacao) {
        log(QStringLiteral("Linha serial: aguardando a estação abrir o leitor"));
        // This wait does not use m_cv: a stop is noticed when the port next asks the lambda, not
        // at once.
        const bool aberto = m_leitor.aguardarAbertura([this] {
            std::lock_guard<std::mutex> l(m_mutex);
            return !m_parar;
        });
        if (!aberto || !aguardar(1000))
            return;
        log(QStringLiteral("Linha serial: a estação abriu o leitor"));
    }
    for (qsizetype i = 0;; ++i) {
        // With two boxes i runs 0, 1, 2 and wraps to 0. The list is known not to be empty, so
        // at(0) exists.
        if (i == caixas.size()) {
            if (!repetir)
                break;
            i = 0;
        }
        const CaixaSerial &c = caixas.at(i);
        m_balanca.colocar(c.kg);
        log(QStringLiteral("Balança: caixa de %1 kg na plataforma").arg(c.kg, 0, 'f', 3));
        if (!aguardar(leituraMs))
            return;
        m_leitor.ler(c.codigo);
        {
            std::lock_guard<std::mutex> l(m_mutex);
            // iniciar() does not reset this count, so it adds up over successive runs.
            ++m_lidas;
        }
        log(QStringLiteral("Leitor: %1").arg(c.codigo));
        if (!aguardar(permanenciaMs))
            return;
        m_balanca.retirar();
        log(QStringLiteral("Balança: caixa retirada"));
        // The generator is called without the lock, and its result replaces intervaloMs for this
        // gap only.
        if (!aguardar(gerador ? gerador() : intervaloMs))
            return;
    }
    log(QStringLiteral("Linha serial: todas as caixas passaram"));
}
