# Writes the seed corpus of the fuzz targets (run from fuzz/): small files of every shape
# type, dBASE fields of every kind with blanks, odd numbers and a deleted record, expressions
# of every form the program and a user write.
import struct, os
def be(v): return struct.pack('>i', v)
def le(v): return struct.pack('<i', v)
def shapefile(shape_type, contents):
    shp = b''; shx = b''
    off = 50
    recs = b''
    for i, c in enumerate(contents):
        recs += be(i+1) + be(len(c)//2) + c
        shx += be(off) + be(len(c)//2)
        off += 4 + len(c)//2
    def header(length_words):
        h = be(9994) + b'\0'*20 + be(length_words) + le(1000) + le(shape_type) + struct.pack('<8d', 0,0,10,10,0,0,0,0)
        return h
    shp_bytes = header(50 + len(recs)//2) + recs
    shx_bytes = header(50 + len(shx)//2) + shx
    return shp_bytes, shx_bytes
def poly(t, rings):
    pts = [p for r in rings for p in r]
    c = le(t) + struct.pack('<4d', 0,0,10,10) + le(len(rings)) + le(len(pts))
    at = 0
    for r in rings:
        c += le(at); at += len(r)
    for x,y in pts: c += struct.pack('<2d', x, y)
    return c
def sq(x): return [(x,0),(x,1),(x+1,1),(x+1,0),(x,0)]
def point(x,y): return le(1) + struct.pack('<2d', x, y)
def multipoint(pts): return le(8) + struct.pack('<4d',0,0,10,10) + le(len(pts)) + b''.join(struct.pack('<2d',x,y) for x,y in pts)
def parts(*ps): return b''.join(struct.pack('<I', len(p)) + p for p in ps)
def dbf(fields, records, deleted=(), ldid=0):
    nf=len(fields); hl=32+32*nf+1; rl=1+sum(w for _,_,w,_ in fields)
    h=struct.pack('<BBBBIHH17sB2s',3,124,1,1,len(records),hl,rl,b'',ldid,b'')
    for name,t,w,d in fields:
        h+=struct.pack('<11sc4sBB14s',name.encode(),t.encode(),b'',w,d,b'')
    h+=b'\r'
    for i,r in enumerate(records):
        h+=(b'*' if i in deleted else b' ')
        for (name,t,w,d),v in zip(fields,r):
            h+=(v.rjust(w) if t in 'NF' else v.ljust(w))[:w]
    return h+b'\x1a'
F=[('NAME','C',10,0),('POP','N',9,0),('RATE','N',12,3),('WHEN','D',8,0),('OK','L',1,0)]
R=[[b'alpha',b'10',b'0.5',b'20240131',b'T'],[b'',b'',b'abc',b'',b'?'],[b'gamma',b'-3',b'1e5',b'19991231',b'F']]
d1=dbf(F,R,deleted=(1,))
d2=dbf([('NAME','C',10,1),('V','N',5,0)],[[b'a\0b',b'1'],[b'b',b'12x']])
polys=[poly(5,[sq(0)]), b'\0\0\0\0', poly(5,[sq(2),[(2.2,.2),(2.2,.8),(2.8,.8),(2.2,.2)]])]
shp,shx=shapefile(5,polys)
pshp,pshx=shapefile(1,[point(1,2),point(3,4),b'\0\0\0\0'])
mshp,mshx=shapefile(8,[multipoint([(1,1),(2,2)]),multipoint([]),multipoint([(5,5)])])
lshp,lshx=shapefile(3,[poly(3,[[(0,0),(1,1)],[(2,2),(3,3),(4,4)]]),poly(3,[[(5,5),(6,6)]]),b'\0\0\0\0'])
def w(path, b): open(path,'wb').write(b)
w('corpus/shp/polygons', parts(shx, shp))
w('corpus/shp/points', parts(pshx, pshp))
w('corpus/shp/multipoints', parts(mshx, mshp))
w('corpus/shp/lines', parts(lshx, lshp))
w('corpus/dbf/types', d1)
w('corpus/dbf/odd', d2)
w('corpus/geography/polygons', parts(shp, shx, d1))
w('corpus/geography/points-cpg', parts(pshp, pshx, d2[:0] + dbf(F,R), b'1252'))
w('corpus/geography/lines-no-dbf', parts(lshp, lshx))
exprs = ["( 5 >= POP and POP >= 1 )\n( 5 < POP or POP < 1 )",
         "NAME LIKE 'a%'\nRATE IS NULL",
         "\"MY FIELD\" BETWEEN -1 AND 2\nNOT [AND] IN (0, 1)",
         "'' = '' ORDER BY POP\nPOP <> 1",
         "NOT (POP > 1 OR RATE <= 0.5) AND NAME = 'O''Neil'\nRATE < 1e308 and RATE > -1.5e308",
         "POP\nNAME IN ('a', 'b') OR \"AND\" = 2"]
for i,e in enumerate(exprs): w('corpus/expression/e%d' % i, e.encode())
# Values that are not the file's unless read with care: infinities and the smallest 64-bit
# integer, text whose code page is declared (by the language driver byte, or by a .cpg naming
# one a .dbf cannot hold), and parts whose starts do not increase.
NF=[('NAME','C',10,0),('RATE','N',12,3),('BIG','N',20,0)]
NR=[[b'alpha',b'inf',b'-9223372036854775808'],[b'\xc3\xa9t\xc3\xa9',b'-inf',b'1'],[b'gamma',b'nan',b'-9223372036854775809']]
w('corpus/dbf/extremes', dbf(NF,NR,ldid=0x57))
w('corpus/geography/non-finite', parts(shp, shx, dbf(NF,NR)))
w('corpus/geography/latin1-ldid', parts(shp, shx, dbf(NF,NR,ldid=0x57)))
w('corpus/geography/utf16-cpg', parts(shp, shx, dbf(NF,NR), b'UTF-16'))
def poly_starts(t, pts, starts):
    c = le(t) + struct.pack('<4d', 0,0,10,10) + le(len(starts)) + le(len(pts))
    for s in starts: c += le(s)
    for x,y in pts: c += struct.pack('<2d', x, y)
    return c
tshp,tshx=shapefile(5,[poly_starts(5,sq(0)+sq(3),[0,0]), poly(5,[sq(2)]), poly_starts(5,sq(4)+sq(6),[0,7,3])])
w('corpus/geography/parts-not-increasing', parts(tshp, tshx, d1))
w('corpus/shp/parts-not-increasing', parts(tshx, tshp))
