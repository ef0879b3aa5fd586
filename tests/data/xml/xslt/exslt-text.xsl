<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:b="urn:example:books"
    xmlns:str="http://exslt.org/strings" xmlns:math="http://exslt.org/math" xmlns:set="http://exslt.org/sets"
    xmlns:exsl="http://exslt.org/common" xmlns:dyn="http://exslt.org/dynamic" extension-element-prefixes="exsl">
  <xsl:output method="text"/>
  <xsl:template match="/">
    <xsl:variable name="tags"><xsl:for-each select="//tags"><xsl:copy-of select="str:tokenize(., ' ')"/></xsl:for-each></xsl:variable>
    <xsl:text>max price: </xsl:text><xsl:value-of select="math:max(//price)"/>
    <xsl:text>&#10;tags:</xsl:text>
    <xsl:for-each select="set:distinct(exsl:node-set($tags)/token)"><xsl:text> </xsl:text><xsl:value-of select="."/></xsl:for-each>
    <xsl:text>&#10;padded: [</xsl:text><xsl:value-of select="str:padding(3, '*')"/><xsl:text>]&#10;</xsl:text>
    <xsl:text>dynamic: </xsl:text><xsl:value-of select="dyn:evaluate('count(//b:book[@year=1999])')"/>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>
</xsl:stylesheet>
