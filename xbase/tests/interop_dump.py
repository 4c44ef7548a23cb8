# Prints a table as the xbase tool's `dump --deleted` does, read by an
# independent reader: python3-dbf ("dbf") or dbfread ("dbfread").
import base64, datetime, decimal, io, json, sys

def number(v, ftype, dec):
    if ftype == 'Y':
        dec = 4
    if ftype == 'B' and dec == 0:
        x = float(v)
        for p in range(1, 18):
            s = '%.*g' % (p, x)
            if float(s) == x:
                return s
    if ftype in 'NFY':
        return format(decimal.Decimal(str(v)).quantize(decimal.Decimal(1).scaleb(-dec), rounding=decimal.ROUND_HALF_UP), 'f')
    if ftype == 'I':
        return str(int(v))
    return '%.*f' % (dec, float(v))

def value(v, ftype, dec, binary):
    if v is None or type(v).__name__ == 'NullType':
        return 'null'
    if ftype in 'CVM' and not binary:
        if isinstance(v, bytes):
            v = v.decode('cp1252')
        return json.dumps(v.rstrip(' '), ensure_ascii=False)
    if ftype in 'GWQP' or binary:
        return json.dumps(base64.b64encode(v if isinstance(v, bytes) else v.encode('latin1')).decode())
    if ftype == 'L':
        return 'true' if v else 'false'
    if ftype == 'T':
        # Shown as stored: the milliseconds only when they are not zero.
        ms = v.microsecond // 1000
        v = v.replace(microsecond=ms * 1000)
        return json.dumps(v.isoformat(timespec='milliseconds' if ms else 'seconds'))
    if ftype == 'D':
        return json.dumps(v.isoformat())
    return number(v, ftype, dec)

def main():
    reader, path = sys.argv[1], sys.argv[2]
    # Some reader versions print debugging text while reading null flags.
    real_stdout, sys.stdout = sys.stdout, io.StringIO()
    out = []
    if reader == 'dbf':
        import dbf
        t = dbf.Table(path)
        t.open(dbf.READ_ONLY)
        names = [n for n in t.field_names]
        infos = [t.field_info(n) for n in names]
        for r in t:
            parts = []
            for n, info in zip(names, infos):
                ftype = chr(info[0]) if isinstance(info[0], int) else str(info[0])
                parts.append('%s:%s' % (json.dumps(n.lower()), value(r[n], ftype, info[2], False)))
            parts.append('"_deleted":%s' % ('true' if dbf.is_deleted(r) else 'false'))
            out.append('{' + ','.join(parts) + '}')
        t.close()
    else:
        import dbfread
        t = dbfread.DBF(path, load=False, encoding='cp1252', char_decode_errors='strict')
        fields = [f for f in t.fields if f.type != '0']
        def rows(deleted):
            return t.deleted if deleted else t.records
        # dbfread lists live and deleted records apart; order them back by position.
        recs = []
        for deleted in (False, True):
            for i, r in enumerate(rows(deleted)):
                recs.append((deleted, r))
        for deleted, r in recs:
            parts = ['%s:%s' % (json.dumps(f.name.lower()), value(r[f.name], f.type, f.decimal_count, False)) for f in fields]
            parts.append('"_deleted":%s' % ('true' if deleted else 'false'))
            out.append('{' + ','.join(parts) + '}')
    real_stdout.write(''.join(line + '\n' for line in out))

main()
